// The control's dispatch interface as a page script reaches it: any method with any number of
// arguments of any kind. A call either succeeds with a result of the method's own kind or fails
// with the result untouched and, for a refused argument, that argument's index; nothing a call
// is given ever reaches the window unchecked.
//
// Input: the first byte picks the method; then one argument after another, each a kind byte
// (empty, null, long, real, truth, text) followed by its value (4 bytes, 8 bytes, 1 byte, or a
// length byte and that many UTF-16 units; a length byte of 255 makes a text of 2,000 units).
#include <QApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "control/module/kestrin_web_ctrl.h"
#include "control/module/kestrin_web_ids.h"
#include "control/module/kestrin_web_type_info.h"
#include "control/module/script_text.h"

namespace {

namespace com = platform::com;
namespace m = control::module;
using com::Variant;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A window that checks the text it is given: what the control lets through.
class CheckingWindow final : public m::VideoWindow {
public:
    explicit CheckingWindow(QWidget* parent) : m_widget(parent) {}
    QWidget* Widget() override { return &m_widget; }
    bool Play(const std::u16string& a, int32_t, int32_t, const std::u16string& b,
              const std::u16string& c, const std::u16string& d) override {
        return Ok(a) && Ok(b) && Ok(c) && Ok(d);
    }
    void SetMD_Col(const std::u16string& t) override { Ok(t); }
    void SetMD_Dat(int32_t, const std::u16string& t) override { Ok(t); }
    void SetPM_Col(int32_t, const std::u16string& t) override { Ok(t); }
    void SetPM_Dat(int32_t, const std::u16string& t) override { Ok(t); }
    std::u16string GetCgiExec(const std::u16string& a, int32_t, const std::u16string& b,
                              const std::u16string& c, const std::u16string& d) override {
        Ok(a), Ok(b), Ok(c), Ok(d);
        return {};
    }

private:
    static bool Ok(const std::u16string& text) {
        Check(m::ScriptTextAcceptable(text));
        return true;
    }
    QWidget m_widget;
};

std::unique_ptr<m::VideoWindow> MakeCheckingWindow(QWidget* parent, m::VideoWindowOwner&) {
    return std::make_unique<CheckingWindow>(parent);
}

struct Harness {
    int argc = 1;
    char name[8] = "fuzzer";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QWidget> container;
    com::ComPtr<m::CKestrin_WebCtrl> control;

    Harness() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app = std::make_unique<QApplication>(argc, argv);
        container = std::make_unique<QWidget>();
        m::ControlOptions options;
        options.makeWindow = &MakeCheckingWindow;
        options.visibilityPeriodMs = 1 << 30;
        control = m::CKestrin_WebCtrl::Create(options);
        control->DoVerb(com::Verb::kInPlaceActivate, container.get(), {0, 0, 320, 240});
        Check(control->HasVideoWindow());
    }
    ~Harness() {
        control->Close();
        control.Reset();
    }
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_pos < m_size; }
    uint8_t Byte() { return More() ? m_data[m_pos++] : 0; }
    template <class T>
    T Value() {
        T v{};
        uint8_t bytes[sizeof(T)] = {};
        for (auto& b : bytes) {
            b = Byte();
        }
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

Variant NextArgument(Reader& in) {
    switch (in.Byte() % 6) {
        case 0:
            return {};
        case 1:
            return Variant::Null();
        case 2:
            return Variant::I4(in.Value<int32_t>());
        case 3:
            return Variant::R8(in.Value<double>());
        case 4:
            return Variant::Bool(in.Byte() & 1);
        default: {
            const uint8_t length = in.Byte();
            std::u16string text;
            if (length == 255) {
                text.assign(2000, static_cast<char16_t>(in.Value<uint16_t>()));
            } else {
                for (uint8_t i = 0; i < length; ++i) {
                    text += static_cast<char16_t>(in.Value<uint16_t>());
                }
            }
            return Variant::Bstr(text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    if (size == 0) {
        return 0;
    }
    // AboutBox and full screen wait on the user or the window system; every other method runs.
    std::vector<const com::FuncDesc*> methods;
    for (const auto& f : m::KestrinWebDispatchInfo().funcs) {
        if (f.id != m::kDispIdAboutBox && f.id != m::kSetFull) {
            methods.push_back(&f);
        }
    }
    Reader in(data, size);
    const com::FuncDesc& func = *methods[in.Byte() % methods.size()];
    std::vector<Variant> args;
    while (in.More() && args.size() < 8) {
        args.push_back(NextArgument(in));
    }
    const Variant untouched = Variant::I4(-12345);
    Variant result = untouched;
    uint32_t argError = UINT32_MAX;
    const com::HResult r =
        harness.control->Invoke(func.id, com::kDispatchMethod | com::kDispatchPropertyGet, args,
                                &result, nullptr, &argError);
    if (com::Succeeded(r)) {
        Check(args.size() == func.params.size());
        Check(result.Type() == func.result);
    } else {
        Check(result == untouched);
        if (r != com::kDispEBadParamCount) {
            Check(argError < args.size());
        }
    }
    return 0;
}
