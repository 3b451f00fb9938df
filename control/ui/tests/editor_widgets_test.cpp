// The two editors as widgets, headless: their rendered pictures pixel by pixel, mouse strokes
// through QTest, the menu through an injected runner, and the script operations of the window.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "control/ui/editor_host.h"

namespace control::ui {
namespace {

constexpr QRgb kKey = qRgb(0xFF, 0x00, 0xFF);
constexpr QRgb kGreen = qRgb(0x00, 0x80, 0x00);

QRgb At(const QImage& image, int x, int y) {
    return image.pixel(x, y) | 0xFF000000u;
}

TEST(EditorPaintTest, MotionGridShowsCellsLinesAndTheDragOverTheKey) {
    MdEditorModel model;
    ASSERT_TRUE(model.SetSize(4, 2));
    ASSERT_TRUE(model.SetRowText(0, "01"));
    ASSERT_TRUE(model.SetColourText("255,0,0"));
    // 110 x 50: cells 27 x 25, a gap of 1 column left and right.
    const QImage image = PaintMdEditor(model, QSize(110, 50));
    struct Case {
        int x, y;
        QRgb colour;
        const char* what;
    };
    const Case cases[] = {
        {0, 10, kKey, "gap left of the grid"},  {109, 10, kKey, "gap right"},
        {1, 10, kGreen, "left edge"},           {10, 0, kGreen, "top edge"},
        {28, 10, kGreen, "between cells"},      {10, 25, kGreen, "between rows"},
        {40, 10, qRgb(255, 0, 0), "set cell"},  {10, 10, kKey, "clear cell"},
        {108, 10, kKey, "no right edge"},       {10, 49, kKey, "no bottom edge"},
        {55, 5, kGreen, "third column's line"}, {56, 5, kKey, "third cell"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(At(image, c.x, c.y), c.colour) << c.what;
    }
    model.LeftDown({60, 30});
    model.MouseMove({80, 40});
    const QImage dragging = PaintMdEditor(model, QSize(110, 50));
    EXPECT_EQ(At(dragging, 70, 35), qRgb(0x7D, 0x7D, 0x7D));
    EXPECT_EQ(At(dragging, 85, 35), kKey);
    // Too narrow for the columns: nothing but the key.
    const QImage narrow = PaintMdEditor(model, QSize(3, 50));
    EXPECT_EQ(At(narrow, 1, 10), kKey);
}

TEST(EditorPaintTest, ZonesAreFilledLabelledAndTheSelectedOneTracked) {
    PmData data = *MakePmData(200, 100, 2, 3);
    data.colours[1] = {0, 0, 255, "Blue"};
    data.zones[0] = {1, 10, 10, 90, 60, 1};
    data.zones[1] = {0, 110, 10, 190, 60, 0};  // hidden
    data.zones[2] = {1, 110, 10, 190, 60, 7};  // past the table: grey 7
    PmEditorModel model;
    model.SetData(&data);
    QImage image = PaintPmEditor(model, QSize(200, 100));
    EXPECT_EQ(At(image, 80, 55), qRgb(0, 0, 255));
    EXPECT_EQ(At(image, 180, 55), qRgb(7, 7, 7));
    EXPECT_EQ(At(image, 100, 50), kKey);
    EXPECT_EQ(At(image, 5, 5), kKey);
    // The label top left: white and black text pixels inside the zone.
    int white = 0;
    int black = 0;
    for (int y = 11; y < 30; ++y) {
        for (int x = 11; x < 89; ++x) {
            white += At(image, x, y) == qRgb(255, 255, 255);
            black += At(image, x, y) == qRgb(0, 0, 0);
        }
    }
    EXPECT_GT(white, 5);
    EXPECT_GT(black, 5);
    ASSERT_TRUE(model.Select(0, 200, 100));
    image = PaintPmEditor(model, QSize(200, 100));
    EXPECT_EQ(At(image, 7, 7), qRgb(0, 0, 0));      // top-left handle, outside the zone
    EXPECT_EQ(At(image, 92, 62), qRgb(0, 0, 0));    // bottom-right handle
    EXPECT_EQ(At(image, 80, 55), qRgb(0, 0, 255));  // the fill under it unchanged
    // The coordinate space of 0 with zones: the key only, nothing divided by zero.
    data.x = 0;
    model.SetData(&data);
    EXPECT_EQ(At(PaintPmEditor(model, QSize(200, 100)), 50, 30), kKey);
}

class EditorHostTest : public ::testing::Test {
protected:
    EditorHostTest() {
        m_window.resize(704, 528);
        m_window.show();
    }
    QWidget m_window;
    CEditorHost m_host{&m_window, nullptr};
};

TEST_F(EditorHostTest, RefusedSizesNeverOpenAnEditor) {
    struct Case {
        int64_t a, b;
    };
    for (Case c : {Case{0, 5}, Case{-4, 5}, Case{4, -1}, Case{5, 0}}) {
        EXPECT_EQ(m_host.SetMD(c.a, c.b), 0);
        EXPECT_EQ(m_host.SetPM(c.a, c.b, 0, 1), 0);
    }
    EXPECT_EQ(m_host.SetMD(65536, 65536), 0);  // 2^32 cells: 0 in 32 bits
    EXPECT_EQ(m_host.SetPM(1LL << 31, 480, 0, 1), 0);
    EXPECT_EQ(m_host.SetPM(640, 480, -1, 1), 0);
    EXPECT_EQ(m_host.SetPM(640, 480, 1, 101), 0);
    EXPECT_EQ(m_host.GetMD_On(), 0);
    EXPECT_EQ(m_host.GetPM_On(), 0);
    EXPECT_EQ(m_host.GetMD_XY(), "");
    EXPECT_EQ(m_host.GetPM_Dat(0), "");
    // Operations on a closed editor do nothing.
    m_host.SetMD_All(1);
    m_host.SetPM_Dat(0, "1,1,1,1,1,1");
    EXPECT_EQ(m_host.GetMD_Dat(0), "");
}

TEST_F(EditorHostTest, MotionGridTogglesUnderQTestStrokes) {
    ASSERT_EQ(m_host.SetMD(22, 18), 1);
    CTransMD_Dlg* md = m_host.MdEditor();
    ASSERT_TRUE(md);
    EXPECT_EQ(md->geometry(), m_window.rect());
    EXPECT_EQ(m_host.GetMD_XY(), "22,18");
    // 704 x 528: cells 32 x 29, y0 = (528 - 522) / 2 = 3.
    QTest::mouseClick(md, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(m_host.GetMD_Dat(0), "01" + std::string(20, '0'));
    QTest::mousePress(md, Qt::LeftButton, {}, QPoint(5, 40));
    QTest::mouseMove(md, QPoint(50, 50));
    QTest::mouseMove(md, QPoint(64, 61));  // the first pixels of column 2 and row 2
    QTest::mouseRelease(md, Qt::LeftButton, {}, QPoint(64, 61));
    EXPECT_EQ(m_host.GetMD_Dat(1), "111" + std::string(19, '0'));
    EXPECT_EQ(m_host.GetMD_Dat(2), "111" + std::string(19, '0'));
    EXPECT_EQ(m_host.GetMD_Dat(3), std::string(22, '0'));
    // Enter and Escape leave it open.
    QTest::keyClick(md, Qt::Key_Escape);
    QTest::keyClick(md, Qt::Key_Return);
    EXPECT_EQ(m_host.GetMD_On(), 1);
    EXPECT_TRUE(md->isVisible());
    // A new size replaces the grid in the same editor.
    ASSERT_EQ(m_host.SetMD(2, 2), 1);
    EXPECT_EQ(m_host.MdEditor(), md);
    EXPECT_EQ(m_host.GetMD_Dat(0), "00");
    m_host.SetMD_Off();
    EXPECT_EQ(m_host.GetMD_On(), 0);
    EXPECT_EQ(m_host.GetMD_XY(), "");
}

TEST_F(EditorHostTest, ZoneMovesUnderQTestAndSnapsToStoredCoordinates) {
    ASSERT_EQ(m_host.SetPM(640, 480, 0, 2), 1);
    m_host.SetPM_Dat(0, "1,160,120,320,240,0");
    m_host.SetPM_Dat(1, "1,200,150,400,300,0");
    CTransPM_Dlg* pm = m_host.PmEditor();
    ASSERT_TRUE(pm);
    // Where both overlap the higher index wins; zone 0 is reached where only it lies.
    QTest::mouseClick(pm, Qt::LeftButton, {}, QPoint(250, 200));
    EXPECT_EQ(pm->Model().Selected(), 1);
    QTest::mouseClick(pm, Qt::LeftButton, {}, QPoint(190, 140));
    EXPECT_EQ(pm->Model().Selected(), 0);
    QTest::mousePress(pm, Qt::LeftButton, {}, QPoint(190, 140));
    QTest::mouseMove(pm, QPoint(197, 143));
    QTest::mouseMove(pm, QPoint(203, 147));
    QTest::mouseRelease(pm, Qt::LeftButton, {}, QPoint(203, 147));
    EXPECT_EQ(m_host.GetPM_Dat(0), "1,171,126,331,246,0");
    EXPECT_EQ(pm->Model().Tracker().rect, (Rect{188, 138, 364, 270}));
    EXPECT_EQ(m_host.GetPM_Dat(1), "1,200,150,400,300,0");
}

TEST_F(EditorHostTest, ContextMenuComesFromTheModelAndItsCommandApplies) {
    ASSERT_EQ(m_host.SetPM(640, 480, 0, 2), 1);
    m_host.SetPM_Dat(0, "1,0,0,320,240,0");
    CTransPM_Dlg* pm = m_host.PmEditor();
    std::vector<SubMenu> shown;
    int answer = 20363;
    pm->SetMenuRunner([&](QWidget*, QPoint, const std::vector<SubMenu>& menu) {
        shown = menu;
        return answer;
    });
    QTest::mouseClick(pm, Qt::RightButton, {}, QPoint(100, 100));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].title, "Gray Level");
    EXPECT_EQ(m_host.GetPM_Dat(0), "1,0,0,320,240,63");
    // Off any zone: Show and Select only; showing zone 2 from there.
    answer = 20101;
    QTest::mouseClick(pm, Qt::RightButton, {}, QPoint(600, 400));
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(m_host.GetPM_Dat(1), "1,160,0,192,32,0");
}

TEST_F(EditorHostTest, AlphaTakesEffectOnTheNextOpening) {
    m_host.SetTransAlpha(200);
    ASSERT_EQ(m_host.SetPM(640, 480, 1, 1), 1);
    ASSERT_EQ(m_host.SetMD(4, 4), 1);
    m_host.SetTransAlpha(90);
    EXPECT_EQ(m_host.PmEditor()->Alpha(), 200);
    EXPECT_EQ(m_host.MdEditor()->Alpha(), 200);
    m_host.SetPM_Off();
    ASSERT_EQ(m_host.SetPM(640, 480, 1, 1), 1);
    EXPECT_EQ(m_host.PmEditor()->Alpha(), 90);
    EXPECT_EQ(m_host.GetPM_MaxCol(), 1);
    EXPECT_EQ(m_host.GetPM_Col(0), "0,0,0,Black");
    m_host.SetPM_Col(0, "12,34,56,Teal");
    EXPECT_EQ(m_host.GetPM_Col(0), "12,34,56,Teal");
}

TEST_F(EditorHostTest, EditorsShowOnlyWhatTheFrameLeavesVisibleAndHideWithTheControl) {
    ASSERT_EQ(m_host.SetMD(4, 4), 1);
    ASSERT_EQ(m_host.SetPM(640, 480, 1, 1), 1);
    // The control at (100, 100) to (420, 340) on the screen; the frame ends at (400, 300), less
    // its scroll bars: 282 x 182 of the control are visible.
    m_host.PlaceEditors(QRect(QPoint(100, 100), QPoint(419, 339)), QRect(0, 0, 400, 300), true);
    for (QWidget* editor :
         {static_cast<QWidget*>(m_host.MdEditor()), static_cast<QWidget*>(m_host.PmEditor())}) {
        EXPECT_EQ(editor->mask().boundingRect(), QRect(0, 0, 282, 182));
        EXPECT_TRUE(editor->isVisible());
    }
    // Scrolled out of the frame: nothing shows.
    m_host.PlaceEditors(QRect(QPoint(100, 500), QPoint(419, 739)), QRect(0, 0, 400, 300), true);
    EXPECT_FALSE(m_host.MdEditor()->isVisible());
    m_host.PlaceEditors(QRect(QPoint(100, 100), QPoint(419, 339)), QRect(0, 0, 400, 300), true);
    EXPECT_TRUE(m_host.MdEditor()->isVisible());
    // Hidden with the control, and back.
    m_host.PlaceEditors({}, {}, false);
    EXPECT_FALSE(m_host.MdEditor()->isVisible());
    EXPECT_FALSE(m_host.PmEditor()->isVisible());
    m_host.PlaceEditors({}, {}, true);
    EXPECT_TRUE(m_host.PmEditor()->isVisible());
}

}  // namespace
}  // namespace control::ui
