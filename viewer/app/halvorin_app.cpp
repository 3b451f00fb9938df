#include "viewer/app/halvorin_app.h"

#include <QApplication>
#include <QImageWriter>

#include "platform/qt/qt_prompt.h"

namespace viewer {

CHalvorinApp::CHalvorinApp(HalvorinAppHooks hooks) : m_hooks(std::move(hooks)) {}

bool CHalvorinApp::InitInstance() {
    CGlobal& store = CGlobal::Instance();
    store.LoadBitmaps(m_hooks.bitmaps);
    store.LoadIcons(m_hooks.icons);
    for (int i = 0; i < kSkinColourCount; ++i) {
        store.SetColour(i, kStartColours[i]);
    }
    const bool ready = m_hooks.imageWriterReady
                           ? m_hooks.imageWriterReady()
                           : QImageWriter::supportedImageFormats().contains("jpeg");
    if (!ready) {
        if (m_hooks.prompt != nullptr) {
            m_hooks.prompt->Show("Initialization Fail : GDI+");
        } else {
            platform::QtPrompt prompt(nullptr, QStringLiteral("Halvorin"));
            prompt.Show("Initialization Fail : GDI+");
        }
        return false;
    }
    if (m_hooks.mainWindow) {
        std::unique_ptr<QDialog> window = m_hooks.mainWindow();
        if (window) {
            window->exec();
        }
    }
    return false;
}

int CHalvorinApp::ExitInstance() {
    CGlobal::Instance().Release();
    return 0;
}

int RunHalvorin(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvorin"));
    CHalvorinApp app;
    app.InitInstance();
    return app.ExitInstance();
}

}  // namespace viewer
