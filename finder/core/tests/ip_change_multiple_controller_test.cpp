// The network settings of several cameras without a toolkit: batch addressing, the changed
// columns, each row's request, reply wait and confirmation on hand-stepped timers, and what is
// written back to the main list.
#include "finder/core/ip_change_multiple_controller.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "finder/core/tests/setup_fakes.h"
#include "platform/ui/manual_timer_service.h"
#include "testing/loopback_camera.h"
#include "testing/recording_fakes.h"

namespace finder {
namespace {

using fakes::Be16;
using fakes::FieldText;
using fakes::SetupReplyBytes;
using testing_support::FindReplyBytes;
using testing_support::FindReplyFields;
using testing_support::RecordingPrompt;

// Builds the MAC text of the i-th listed camera, with i + 1 as the last octet in two upper-case
// hex digits: i = 0 gives 00:1A:2B:00:00:01 and i = 15 gives 00:1A:2B:00:00:10.
std::string MacOf(int i) {
    char text[24];
    std::snprintf(text, sizeof text, "00:1A:2B:00:00:%02X", i + 1);
    return text;
}

// Listed cameras: static on 192.168.1.11 and up, web 80, stream 554.
std::vector<ListedCamera> Listed(int count, int firstListRow = 0) {
    // Cameras sit two list rows apart. With firstListRow 1 they take rows 1, 3, 5 and so on, and
    // the fixture's write-back check relies on that spacing.
    std::vector<ListedCamera> cameras;
    for (int i = 0; i < count; ++i) {
        ListedCamera c;
        c.listRow = firstListRow + 2 * i;
        // Slot 0 stays empty and the rest follow column order. The record cases below read this
        // order as address 2, gateway 4, mode 5, web port 6 and stream port 7.
        c.texts = {"",
                   MacOf(i),
                   "192.168.1." + std::to_string(11 + i),
                   "255.255.255.0",
                   "192.168.1.1",
                   "Static",
                   "80",
                   "554"};
        cameras.push_back(c);
    }
    return cameras;
}

// Turns listed cameras into change rows that start unchanged: opening is a copy of cells, so
// CheckLine marks a column only once a case edits cells or opening afterwards.
std::vector<ChangeRow> RowsOf(const std::vector<ListedCamera>& cameras) {
    std::vector<ChangeRow> rows;
    for (const ListedCamera& c : cameras) {
        ChangeRow row;
        row.listRow = c.listRow;
        for (int col = kColumnMac; col <= kColumnStreamPort; ++col) {
            row.cells[static_cast<size_t>(col)] = c.texts[static_cast<size_t>(col)];
        }
        row.opening = row.cells;
        rows.push_back(row);
    }
    return rows;
}

// Runs the batch input through CheckIpChange against the first listed camera's settings, as the
// batch dialog would return it. The gateway is .1 on the start address's network, and the ports
// are 3080 and 554.
IpChangeValues Batch(Octets start, const char* last, const char* step, bool sameValue = false,
                     bool isStatic = true) {
    IpChangeInput input;
    input.staticAddress = isStatic;
    input.ipAddress = start;
    input.subnetMask = {255, 255, 255, 0};
    input.gateway = {start[0], start[1], start[2], 1};
    input.webPort = "3080";
    input.streamPort = "554";
    input.userId = "operator";
    input.password = "secret";
    input.lastAddress = last;
    input.step = step;
    input.sameValue = sameValue;
    CameraSettings opening{"192.168.1.11", "255.255.255.0", "192.168.1.1", 1, "80", "554"};
    auto checked = CheckIpChange(IpChangeMode::kBatch, opening, input);
    // The error message is read only when the check failed, and the expectation fails the calling
    // case with it. The empty values returned next let that case go on and report its own
    // mismatches.
    EXPECT_TRUE(checked.Ok()) << (checked ? "" : checked.Error().message);
    return checked ? *checked : IpChangeValues{};
}

// Four rows listed as .11 to .14 take a batch. ApplyBatch returns how many rows it filled, and
// rows past that count keep their address, web port 80 and the default user id, which the
// expectations show to be "admin".
TEST(IpChangeBatchTest, AddressesOfTheRows) {
    const struct {
        const char* name;
        IpChangeValues batch;
        std::vector<std::string> ips;  // of four rows afterwards
        int filled;
    } cases[] = {
        {"step 1 from .21",
         Batch({192, 168, 1, 21}, "253", "1"),
         {"192.168.1.21", "192.168.1.22", "192.168.1.23", "192.168.1.24"},
         4},
        {"runs past the last address",
         Batch({192, 168, 1, 21}, "30", "4"),
         {"192.168.1.21", "192.168.1.25", "192.168.1.29", "192.168.1.14"},
         3},
        {"step 5 from .240 never reaches .255",
         Batch({192, 168, 1, 240}, "255", "5"),
         {"192.168.1.240", "192.168.1.245", "192.168.1.250", "192.168.1.14"},
         3},
        {"step 5 from .250: .255 is not handed out",
         Batch({192, 168, 1, 250}, "255", "5"),
         {"192.168.1.250", "192.168.1.12", "192.168.1.13", "192.168.1.14"},
         1},
        {"step 10 from .250",
         Batch({192, 168, 1, 250}, "254", "10"),
         {"192.168.1.250", "192.168.1.12", "192.168.1.13", "192.168.1.14"},
         1},
        {"all the same",
         Batch({192, 168, 1, 50}, "51", "3", true),
         {"192.168.1.50", "192.168.1.50", "192.168.1.50", "192.168.1.50"},
         4},
        {"dynamic keeps the addresses",
         Batch({192, 168, 1, 50}, "51", "3", false, false),
         {"192.168.1.11", "192.168.1.12", "192.168.1.13", "192.168.1.14"},
         4},
    };
    // The .21 step 4 last 30 case runs .21, .25, .29, then .33 is past 30, so it fills 3 rows. The
    // .250 step 5 case stops because .255 is never handed out, even when it is the last address,
    // and step 10 would pass .255. sameValue ignores the last address, and dynamic keeps every
    // address while still filling ports and user.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChangeRow> rows = RowsOf(Listed(4));
        EXPECT_EQ(ApplyBatch(rows, c.batch), c.filled);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].cells[kColumnIpAddress], c.ips[i]) << i;
            const bool filled = static_cast<int>(i) < c.filled;
            EXPECT_EQ(rows[i].cells[kColumnWebPort], filled ? "3080" : "80") << i;
            EXPECT_EQ(rows[i].userId, filled ? "operator" : "admin") << i;
            // Mode 2 in the checked values is shown as Dynamic. Otherwise the mode column keeps
            // Static.
            EXPECT_EQ(rows[i].cells[kColumnIpMode],
                      filled && c.batch.settings.mode == 2 ? "Dynamic" : "Static");
        }
    }
}

// Each case edits one fresh row. CheckLine then sets record to 1 for each changed column, and
// RowChangeOf turns the row into an address setting plus port flags, 1 for the web port and 2 for
// the stream port.
TEST(IpChangeBatchTest, ChangedColumnsAndTheRequestTheyMake) {
    using Edit = void (*)(ChangeRow&);
    const struct {
        const char* name;
        Edit edit;
        std::array<int, 6> record;  // columns 2 to 7
        discovery::AddressSetting setting;
        int portFlags;
    } cases[] = {
        {"nothing",
         [](ChangeRow&) {},
         {0, 0, 0, 0, 0, 0},
         discovery::AddressSetting::kUnchanged,
         0},
        {"address",
         [](ChangeRow& r) { r.cells[kColumnIpAddress] = "192.168.1.99"; },
         {1, 0, 0, 0, 0, 0},
         discovery::AddressSetting::kStatic,
         0},
        {"only letter case",
         [](ChangeRow& r) { r.cells[kColumnIpMode] = "STATIC"; },
         {0, 0, 0, 0, 0, 0},
         discovery::AddressSetting::kUnchanged,
         0},
        {"to dynamic",
         [](ChangeRow& r) { r.cells[kColumnIpMode] = "Dynamic"; },
         {0, 0, 0, 1, 0, 0},
         discovery::AddressSetting::kDynamic,
         0},
        {"dynamic to static, same address",
         [](ChangeRow& r) {
             // The opening is edited too, so the camera started as Dynamic. Going back to Static
             // marks only the mode column, yet the request still asks for a static address.
             r.opening[kColumnIpMode] = "Dynamic";
             r.cells[kColumnIpMode] = "Static";
         },
         {0, 0, 0, 1, 0, 0},
         discovery::AddressSetting::kStatic,
         0},
        {"gateway and web port",
         [](ChangeRow& r) {
             r.cells[kColumnGateway] = "192.168.1.254";
             r.cells[kColumnWebPort] = "3080";
         },
         {0, 0, 1, 0, 1, 0},
         discovery::AddressSetting::kStatic,
         1},
        {"stream port",
         [](ChangeRow& r) { r.cells[kColumnStreamPort] = "3554"; },
         {0, 0, 0, 0, 0, 1},
         discovery::AddressSetting::kUnchanged,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangeRow row = RowsOf(Listed(1))[0];
        c.edit(row);
        // The mode comparison ignores letter case, as the "only letter case" case shows: STATIC
        // against Static records no change and leaves the address setting unchanged.
        CheckLine(row);
        // record is indexed by column while the expected array starts at column 2, hence col - 2.
        for (int col = 2; col <= 7; ++col) {
            EXPECT_EQ(row.record[static_cast<size_t>(col)], c.record[static_cast<size_t>(col - 2)])
                << col;
        }
        EXPECT_EQ(RowChangeOf(row).addressSetting, c.setting);
        EXPECT_EQ(RowChangeOf(row).portFlags, c.portFlags);
    }
}

// DuplicateAddress looks over the rows after CheckLine and returns a shared address or nothing.
// value_or maps nothing to the empty text the cases use.
TEST(IpChangeBatchTest, DuplicateAddresses) {
    using Edit = void (*)(std::vector<ChangeRow>&);
    const struct {
        const char* name;
        Edit edit;
        const char* duplicate;  // empty: none
    } cases[] = {
        {"distinct", [](std::vector<ChangeRow>&) {}, ""},
        {"one row moved onto another's address",
         [](std::vector<ChangeRow>& r) { r[2].cells[kColumnIpAddress] = "192.168.1.11"; },
         "192.168.1.11"},
        {"two rows moved onto one new address",
         [](std::vector<ChangeRow>& r) {
             r[0].cells[kColumnIpAddress] = "192.168.1.50";
             r[1].cells[kColumnIpAddress] = "192.168.1.50";
         },
         "192.168.1.50"},
        {"the other row goes dynamic",
         [](std::vector<ChangeRow>& r) {
             // Row 0 moves onto row 1's .12, but row 1 goes dynamic, so its address no longer
             // counts against row 0.
             r[0].cells[kColumnIpAddress] = "192.168.1.12";
             r[1].cells[kColumnIpMode] = "Dynamic";
         },
         ""},
        {"two listed cameras already share an address, neither changes it",
         [](std::vector<ChangeRow>& r) {
             // Rows 0 and 1 already both hold .12 in opening and cells. Row 0 changes only its web
             // port, so a clash neither row introduces is not reported.
             r[0].opening[kColumnIpAddress] = r[0].cells[kColumnIpAddress] = "192.168.1.12";
             r[0].cells[kColumnWebPort] = "3080";
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChangeRow> rows = RowsOf(Listed(3));
        c.edit(rows);
        for (ChangeRow& row : rows) {
            CheckLine(row);
        }
        EXPECT_EQ(DuplicateAddress(rows).value_or(""), c.duplicate);
    }
}

// Record values 0 to 3 pick the cell colour. One channel of each colour's RGB is pinned here.
TEST(IpChangeBatchTest, CellColours) {
    EXPECT_EQ(CellColourOf(0), CellColour::kDefault);
    EXPECT_EQ(CellColourOf(1), CellColour::kRed);
    EXPECT_EQ(CellColourOf(2), CellColour::kBlue);
    EXPECT_EQ(CellColourOf(3), CellColour::kGreen);
    EXPECT_EQ(RgbOf(CellColour::kRed).r, 210);
    EXPECT_EQ(RgbOf(CellColour::kBlue).b, 166);
    EXPECT_EQ(RgbOf(CellColour::kGreen).g, 130);
}

// Records what the controller asks of its dialog. EditSettings logs each setup and returns the
// preset answer. AskYesNo logs the question and returns keepOpen.
class View final : public IpChangeMultipleView {
public:
    void RowChanged(int) override {}
    void EnableButtons(bool enabled) override { buttons = enabled; }
    std::optional<IpChangeValues> EditSettings(const IpChangeSetup& setup) override {
        edits.push_back(setup);
        return answer;
    }
    bool AskYesNo(std::string_view question) override {
        questions.emplace_back(question);
        return keepOpen;
    }
    void EndDialog(bool ok) override { ended = ok ? 1 : 0; }

    // Buttons start enabled, so a false reading proves EnableButtons(false) was called.
    bool buttons = true;
    std::vector<IpChangeSetup> edits;
    std::optional<IpChangeValues> answer;
    std::vector<std::string> questions;
    bool keepOpen = false;
    // -1 means EndDialog was never called, 1 means it ended with ok and 0 without.
    int ended = -1;
};

class IpChangeMultipleTest : public ::testing::Test {
protected:
    // Cameras start at list row 1, so row i of the controller is list row 1 + 2i. The write-back
    // callback stores the text under (list row, column), and (listRow - 1) / 2 inverts that
    // spacing to check that the MAC passed is the one listed there.
    void Open(int count, std::vector<ListedAddress> listed = {}) {
        m_controller = std::make_unique<IpChangeMultipleController>(
            m_view, m_timers, m_prompt, &m_link, Listed(count, 1),
            [this](int listRow, const std::string& mac, int column, const std::string& text) {
                m_writtenBack[{listRow, column}] = text;
                EXPECT_EQ(mac, MacOf((listRow - 1) / 2));
            },
            IpChangeMultipleTiming{}, std::move(listed));
    }
    // A batch from .21, step 1, web port 3080, over every row.
    void BatchAll() {
        // The dialog answer is preset before OnBatch: step 1 from .21 fills each listed row, since
        // .254 is far past the fifth row.
        m_view.answer = Batch({192, 168, 1, 21}, "254", "1");
        m_controller->OnBatch();
        ASSERT_EQ(m_view.edits.size(), 1u);
        EXPECT_EQ(m_view.edits[0].mode, IpChangeMode::kBatch);
        // The batch dialog opens seeded with the first row's current address.
        EXPECT_EQ(m_view.edits[0].settings.ipAddress, "192.168.1.11");
    }
    // Builds a find reply that matches what the row now asks for, read from its cells, so
    // delivering it confirms the change unless a case alters a field first.
    FindReplyFields Confirmation(int row) const {
        const ChangeRow& r = m_controller->Rows()[static_cast<size_t>(row)];
        FindReplyFields f;
        f.mac = r.cells[kColumnMac];
        f.ip = r.cells[kColumnIpAddress];
        f.mask = r.cells[kColumnSubnetMask];
        f.gateway = r.cells[kColumnGateway];
        // stoi reads the port cells as text. A non-numeric port cell would throw here.
        f.webPort = static_cast<uint16_t>(std::stoi(r.cells[kColumnWebPort]));
        f.streamPort = static_cast<uint16_t>(std::stoi(r.cells[kColumnStreamPort]));
        return f;
    }
    std::string Status(int row) const {
        return m_controller->Rows()[static_cast<size_t>(row)].cells[kChangeColumnStatus];
    }
    // Sends to every row: the requests go out 400 ms apart.
    void ChangeAll(int rows) {
        m_controller->OnChange();
        EXPECT_FALSE(m_view.buttons);
        m_timers.Advance(400 * (rows - 1));
        ASSERT_EQ(static_cast<int>(m_link.sent.size()), rows);
    }

    View m_view;
    platform::ManualTimerService m_timers;
    RecordingPrompt m_prompt;
    fakes::RecordingLink m_link;
    std::unique_ptr<IpChangeMultipleController> m_controller;
    std::map<std::pair<int, int>, std::string> m_writtenBack;
};

// Five rows each take a request, an accepted setup reply and a matching confirmation. Only then is
// the completion question asked and the dialog ended.
TEST_F(IpChangeMultipleTest, EveryRowConfirmedIsWrittenBackInBlue) {
    Open(5);
    BatchAll();
    m_controller->OnChange();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(static_cast<int>(m_link.sent.size()), i + 1) << "one request per 400 ms";
        const std::vector<uint8_t>& request = m_link.sent.back();
        // The request carries the MAC at offset 8 and the user id at 28, both in 20-byte text
        // fields, and the new address at 82. The web port is read as a big-endian 16-bit value at
        // 132.
        EXPECT_EQ(FieldText(request, 8, 20), MacOf(i));
        EXPECT_EQ(FieldText(request, 28, 20), "operator");
        EXPECT_EQ(request[80], 1);
        EXPECT_EQ(request[81], 1);
        EXPECT_EQ(FieldText(request, 82, 16), "192.168.1." + std::to_string(21 + i));
        EXPECT_EQ(Be16(request, 132), 3080);
        EXPECT_EQ(Status(i), "Sent.");
        // 399 ms is not enough for the next request and one more millisecond sends it, pinning the
        // gap at exactly 400 ms.
        m_timers.Advance(399);
        EXPECT_EQ(static_cast<int>(m_link.sent.size()), i + 1);
        m_timers.Advance(1);
    }
    for (int i = 0; i < 5; ++i) {
        // Reply code 1 accepts the setup. The row turns to "Checking..." and a find request for
        // its MAC goes out at once.
        ASSERT_TRUE(m_link.Deliver(SetupReplyBytes(MacOf(i), 1)));
        EXPECT_EQ(Status(i), "Checking...");
        EXPECT_EQ(m_link.sent.back(), *discovery::FindRequest{MacOf(i)}.Build());
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(m_view.questions.empty());
        FindReplyFields reply = Confirmation(i);
        // Rebuilds the same text as MacOf(i) for these five rows from the 15-character prefix, so
        // each confirmation names its own row.
        reply.mac = MacOf(i).substr(0, 15) + "0" + static_cast<char>('1' + i);
        ASSERT_TRUE(m_link.Deliver(FindReplyBytes(reply)));
        EXPECT_EQ(Status(i), "Complete.");
    }
    // The completion question comes once, after the last row ends. keepOpen is false, so the
    // dialog then ends with ok, the buttons come back and the link's target is cleared.
    EXPECT_EQ(m_view.questions, std::vector<std::string>{kCompletedQuestion});
    EXPECT_EQ(m_view.ended, 1);
    EXPECT_TRUE(m_view.buttons);
    EXPECT_EQ(m_link.target, nullptr);
    for (int i = 0; i < 5; ++i) {
        const ChangeRow& row = m_controller->Rows()[static_cast<size_t>(i)];
        // A completed row shows green in its status cell and blue in each column it changed. The
        // unchanged stream port keeps the default colour.
        EXPECT_EQ(CellColourOf(row.record[0]), CellColour::kGreen);
        EXPECT_EQ(CellColourOf(row.record[kColumnIpAddress]), CellColour::kBlue);
        EXPECT_EQ(CellColourOf(row.record[kColumnWebPort]), CellColour::kBlue);
        EXPECT_EQ(CellColourOf(row.record[kColumnStreamPort]), CellColour::kDefault);
        EXPECT_EQ((m_writtenBack[{1 + 2 * i, kColumnIpAddress}]),
                  "192.168.1." + std::to_string(21 + i));
        EXPECT_EQ((m_writtenBack[{1 + 2 * i, kColumnWebPort}]), "3080");
    }
    // Each row changed two columns, address and web port, so five rows give ten cells written
    // back.
    EXPECT_EQ(m_writtenBack.size(), 10u) << "only the changed columns";
}

// Row 1 never answers. After 10 s it still gets a find request and reads "Checking.", one dot,
// against the three dots after a setup reply. After another 10 s it times out.
TEST_F(IpChangeMultipleTest, ConfirmedAndTimedOutRows) {
    Open(2);
    BatchAll();
    ChangeAll(2);
    m_link.Deliver(SetupReplyBytes(MacOf(0), 1));
    m_link.Deliver(FindReplyBytes(Confirmation(0)));
    EXPECT_EQ(Status(0), "Complete.");
    EXPECT_TRUE(m_view.questions.empty());
    m_timers.Advance(10000);
    EXPECT_EQ(Status(1), "Checking.");
    EXPECT_EQ(m_link.sent.back(), *discovery::FindRequest{MacOf(1)}.Build());
    m_timers.Advance(10000);
    EXPECT_EQ(Status(1), "Timeout.");
    EXPECT_EQ(m_view.questions.size(), 1u) << "the question comes after the second row";
    // Only row 0's two confirmed columns reach the main list. A timed-out row shows red in its
    // address and status cells.
    EXPECT_EQ(m_writtenBack.size(), 2u);
    EXPECT_EQ((m_writtenBack[{1, kColumnIpAddress}]), "192.168.1.21");
    EXPECT_EQ(CellColourOf(m_controller->Rows()[1].record[kColumnIpAddress]), CellColour::kRed);
    EXPECT_EQ(CellColourOf(m_controller->Rows()[1].record[0]), CellColour::kRed);
}

// The link reports another holder of the reply port only while the first 10 s wait runs out. The
// warning is shown once through the prompt, and the completion question still follows.
TEST_F(IpChangeMultipleTest, AnotherHolderOfThePortIsToldBeforeTheQuestion) {
    const std::string warning =
        "Answers may have gone to another program on this computer "
        "that holds port 2999: other (pid 7).";
    Open(2);
    BatchAll();
    ChangeAll(2);
    m_link.Deliver(SetupReplyBytes(MacOf(0), 1));
    m_link.Deliver(FindReplyBytes(Confirmation(0)));
    m_link.portWarning = warning;
    m_timers.Advance(10000);
    m_link.portWarning.clear();
    m_timers.Advance(10000);
    EXPECT_EQ(Status(1), "Timeout.");
    EXPECT_EQ(m_prompt.shown, std::vector<std::string>{warning});
    EXPECT_EQ(m_view.questions.size(), 1u);
}

// A confirmation that did not come from the address it names is not the camera's.
TEST_F(IpChangeMultipleTest, AConfirmationFromAnotherAddressThanItNamesDoesNotCount) {
    // DeliverFrom sets the sender. A reply from .99 naming .21 leaves the row waiting, and the
    // same bytes from .21 complete it.
    Open(1);
    BatchAll();
    ChangeAll(1);
    m_link.Deliver(SetupReplyBytes(MacOf(0), 1));
    const FindReplyFields confirmation = Confirmation(0);
    m_link.DeliverFrom(FindReplyBytes(confirmation), "192.168.1.99");
    EXPECT_EQ(Status(0), "Checking...");
    m_link.DeliverFrom(FindReplyBytes(confirmation), confirmation.ip.c_str());
    EXPECT_EQ(Status(0), "Complete.");
}

// A refusal ends its row: the batch completes and the other cameras are written back.
TEST_F(IpChangeMultipleTest, RefusedRowEndsAndTheOthersAreWrittenBack) {
    // Reply code 3 refuses row 1 and ends it with the permission text. The buttons stay disabled
    // while rows 0 and 2 are still under way.
    Open(3);
    BatchAll();
    ChangeAll(3);
    m_link.Deliver(SetupReplyBytes(MacOf(1), 3));
    EXPECT_EQ(Status(1), "Error: Permission denied. (Please, check your ID or Password.)");
    EXPECT_FALSE(m_view.buttons) << "the others are still under way";
    for (int i : {0, 2}) {
        m_link.Deliver(SetupReplyBytes(MacOf(i), 1));
        m_link.Deliver(FindReplyBytes(Confirmation(i)));
    }
    EXPECT_EQ(m_view.questions.size(), 1u);
    // List rows 1 and 5 belong to the confirmed rows 0 and 2. List row 3 is the refused row, so
    // nothing is written back for it.
    EXPECT_EQ(m_writtenBack.count({1, kColumnIpAddress}), 1u);
    EXPECT_EQ(m_writtenBack.count({3, kColumnIpAddress}), 0u);
    EXPECT_EQ(m_writtenBack.count({5, kColumnIpAddress}), 1u);
    EXPECT_EQ(CellColourOf(m_controller->Rows()[1].record[0]), CellColour::kRed);
    // A long wait sends nothing more. The total stays at three setup requests and two find
    // requests, with none for the refused row.
    m_timers.Advance(60000);
    EXPECT_EQ(m_link.sent.size(), 5u) << "no confirmation for the refused row";
}

// Each refusal code gives its own status text, and an unlisted code such as 9 gives "Error.". A
// single refused row ends the change, so the question is asked at once.
TEST_F(IpChangeMultipleTest, RefusalTexts) {
    const struct {
        uint8_t code;
        const char* status;
    } cases[] = {
        {2, "Error: Unknown"},
        {4, "Error: Invalid address."},
        {5, "Error: Invalid web port."},
        {6, "Error: Invalid stream port."},
        {9, "Error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Each case starts from a fresh view and an empty send log, and Open replaces the
        // controller. The write-back map is never cleared, which works only because no case writes
        // back.
        m_view = View();
        m_link.sent.clear();
        Open(1);
        BatchAll();
        ChangeAll(1);
        m_link.Deliver(SetupReplyBytes(MacOf(0), c.code));
        EXPECT_EQ(Status(0), c.status);
        EXPECT_EQ(m_view.questions.size(), 1u);
        EXPECT_TRUE(m_writtenBack.empty());
    }
}

// Replies that do not belong to a row's running change are dropped: a find reply for a row that
// was not sent to, a second change reply, and anything after a row has ended.
TEST_F(IpChangeMultipleTest, StrayAndDuplicateRepliesChangeNothing) {
    // Rows 0 and 2 are edited one at a time by double-click, so row 1 keeps its listed values and
    // reads "Not changed." once the change starts.
    Open(3);
    m_view.answer = Batch({192, 168, 1, 21}, "254", "1");
    m_controller->OnRowDoubleClick(0);
    m_view.answer = Batch({192, 168, 1, 23}, "254", "1");
    m_controller->OnRowDoubleClick(2);
    ASSERT_EQ(m_view.edits.size(), 2u);
    EXPECT_EQ(m_view.edits[0].mode, IpChangeMode::kEditRow);
    // Row 2's edit dialog is seeded with its default user id, not the operator id row 0's edit
    // returned.
    EXPECT_EQ(m_view.edits[1].userId, "admin");
    m_controller->OnChange();
    EXPECT_EQ(Status(1), "Not changed.");
    m_timers.Advance(400);
    // Only the two edited rows are sent, at 0 and 400 ms.
    ASSERT_EQ(m_link.sent.size(), 2u);

    // Row 1 was never sent to, so neither its find reply nor its setup reply moves it.
    m_link.Deliver(FindReplyBytes(Confirmation(1)));  // not sent to
    m_link.Deliver(SetupReplyBytes(MacOf(1), 1));
    EXPECT_EQ(Status(1), "Not changed.");
    m_link.Deliver(SetupReplyBytes(MacOf(0), 1));
    // A second setup reply for row 0 arrives after the first accepted it. It does not turn the row
    // into a refusal.
    m_link.Deliver(SetupReplyBytes(MacOf(0), 3));  // duplicate
    EXPECT_EQ(Status(0), "Checking...");
    m_link.Deliver(FindReplyBytes(Confirmation(0)));
    m_link.Deliver(FindReplyBytes(Confirmation(0)));
    m_link.Deliver(SetupReplyBytes(MacOf(0), 1));  // after the end
    EXPECT_EQ(Status(0), "Complete.");
    EXPECT_TRUE(m_view.questions.empty()) << "row 2 is still waiting";
    // Two setup requests plus row 0's single find request. The repeated confirmation sent nothing
    // more.
    EXPECT_EQ(m_link.sent.size(), 3u);
    // Row 2 waits twice 10 s, with a find request between, before it times out and the question
    // comes.
    m_timers.Advance(20000);
    EXPECT_EQ(Status(2), "Timeout.");
    EXPECT_EQ(m_view.questions.size(), 1u);
}

// The count of rows to send is known before the first request goes out: an early confirmation
// cannot complete the batch while later rows wait for their turn.
TEST_F(IpChangeMultipleTest, EarlyConfirmationDoesNotCompleteTheBatch) {
    // OnChange sends only row 0 at once, and its confirmation arrives before rows 1 and 2 go out.
    Open(3);
    BatchAll();
    m_controller->OnChange();
    ASSERT_EQ(m_link.sent.size(), 1u);
    m_link.Deliver(SetupReplyBytes(MacOf(0), 1));
    m_link.Deliver(FindReplyBytes(Confirmation(0)));
    EXPECT_EQ(Status(0), "Complete.");
    EXPECT_TRUE(m_view.questions.empty());
    // SentCount already counts all three rows to send, which keeps the early completion from
    // ending the batch.
    EXPECT_EQ(m_controller->SentCount(), 3);
    m_timers.Advance(800);
    // Two more setup requests in 800 ms join the first setup request and row 0's find request.
    EXPECT_EQ(m_link.sent.size(), 4u);
    EXPECT_EQ(Status(2), "Sent.");
}

// A camera that stays in the other addressing mode has not taken the change.
TEST_F(IpChangeMultipleTest, ConfirmationCountsTheModeItReports) {
    Open(1);
    BatchAll();
    ChangeAll(1);
    m_link.Deliver(SetupReplyBytes(MacOf(0), 1));
    FindReplyFields reply = Confirmation(0);
    // Set to 2, this byte makes the camera report the dynamic mode, as the Dynamic text written
    // back shows. A camera asked for static that reports dynamic fails its row.
    reply.byte119 = 2;
    m_link.Deliver(FindReplyBytes(reply));
    EXPECT_EQ(Status(0), "Error.");
    // The main list shows the camera as it answered: in the other mode.
    EXPECT_EQ((m_writtenBack[{1, kColumnIpMode}]), "Dynamic");
}

// A camera that took another address than the one sent: its row reads "Error." beside what was
// asked, the main list shows what the camera holds, and the next Change sends the address again.
TEST_F(IpChangeMultipleTest, ACameraThatTookAnotherAddressIsListedWhereItIs) {
    // The confirmation from row 0 names .22 instead of the .21 asked for.
    Open(2);
    BatchAll();
    ChangeAll(2);
    m_link.Deliver(SetupReplyBytes(MacOf(0), 1));
    FindReplyFields reply = Confirmation(0);
    reply.ip = "192.168.1.22";
    m_link.Deliver(FindReplyBytes(reply));
    EXPECT_EQ(Status(0), "Error.");
    const ChangeRow& row = m_controller->Rows()[0];
    // The row keeps the asked .21 with a red address cell, while the main list gets the camera's
    // .22 together with the web port it did take.
    EXPECT_EQ(row.cells[kColumnIpAddress], "192.168.1.21");
    EXPECT_EQ(CellColourOf(row.record[kColumnIpAddress]), CellColour::kRed);
    const std::map<std::pair<int, int>, std::string> listed = {
        {{1, kColumnIpAddress}, "192.168.1.22"},
        {{1, kColumnWebPort}, "3080"},
    };
    EXPECT_EQ(m_writtenBack, listed) << "what the camera said it holds, at once";
    // The opening now holds what the camera reported, so the row still differs in address, a
    // static setting is asked again, and no port flag is set because 3080 was taken.
    EXPECT_EQ(RowChangeOf(row).addressSetting, discovery::AddressSetting::kStatic);
    EXPECT_EQ(RowChangeOf(row).portFlags, 0) << "the web port it took is the one asked";
}

// A dynamic batch sends mode 2 at byte 80 and accepts any address the camera then reports in the
// dynamic mode.
TEST_F(IpChangeMultipleTest, DynamicRowTakesTheAddressTheCameraReports) {
    Open(2);
    m_view.answer = Batch({192, 168, 1, 21}, "254", "1", false, false);
    m_controller->OnBatch();
    ChangeAll(2);
    EXPECT_EQ(m_link.sent[0][80], 2);
    for (int i = 0; i < 2; ++i) {
        m_link.Deliver(SetupReplyBytes(MacOf(i), 1));
        FindReplyFields reply = Confirmation(i);
        reply.byte119 = 2;
        reply.ip = i == 0 ? "10.0.0.7" : "192.168.1.12";
        m_link.Deliver(FindReplyBytes(reply));
        EXPECT_EQ(Status(i), "Complete.");
    }
    EXPECT_EQ((m_writtenBack[{1, kColumnIpMode}]), "Dynamic");
    EXPECT_EQ((m_writtenBack[{1, kColumnIpAddress}]), "10.0.0.7");
    // Row 1 reports .12, the address list row 3 already shows, so no address is written back for
    // it.
    EXPECT_EQ(m_writtenBack.count({3, kColumnIpAddress}), 0u) << "unchanged";
}

// sameValue gives all three rows .21. The clash is reported before anything is sent, naming the
// first two rows by list row plus one, and the buttons stay enabled.
TEST_F(IpChangeMultipleTest, DuplicateAddressesSendNothing) {
    Open(3);
    m_view.answer = Batch({192, 168, 1, 21}, "254", "1", true);
    m_controller->OnBatch();
    m_controller->OnChange();
    ASSERT_EQ(m_prompt.shown.size(), 1u);
    EXPECT_EQ(m_prompt.shown[0],
              "Camera 2 and camera 4 would both be 192.168.1.21.\nNothing was sent.");
    EXPECT_TRUE(m_link.sent.empty());
    EXPECT_TRUE(m_view.buttons);
}

// A batch over a /25 counts from .126 past the network's broadcast address: nothing is sent.
TEST_F(IpChangeMultipleTest, ABroadcastAddressInTheBatchSendsNothing) {
    // With mask .128 the rows take .126, .127 and .128. The second row, list row 3, shown as
    // camera 4, would take the broadcast address, and the whole change is refused.
    Open(3);
    IpChangeValues batch = Batch({192, 168, 1, 126}, "254", "1");
    batch.settings.subnetMask = "255.255.255.128";
    m_view.answer = batch;
    m_controller->OnBatch();
    m_controller->OnChange();
    EXPECT_EQ(m_prompt.shown,
              std::vector<std::string>{
                  "Camera 4: Invalid IP address. \n\n(192.168.1.127 is the broadcast address of "
                  "network 192.168.1.0 (subnet mask 255.255.255.128): no camera can use it.)\n"
                  "Nothing was sent."});
    EXPECT_TRUE(m_link.sent.empty());
    EXPECT_TRUE(m_view.buttons);
}

// Six cameras listed, the three checked ones (rows 1, 3, 5) in the change: an address an
// unchecked camera holds is refused, naming both; one a camera of the change gives up is free.
TEST_F(IpChangeMultipleTest, AddressOfACameraOutsideTheChangeSendsNothing) {
    // List rows 0, 2 and 4 are unchecked cameras holding .50 to .52. The change's rows sit at list
    // rows 1, 3 and 5 with .11 to .13.
    const struct {
        Octets start;
        const char* box;  // empty: sent
    } cases[] = {
        {{192, 168, 1, 50}, "Camera 2 and camera 1 would both be 192.168.1.50.\nNothing was sent."},
        {{192, 168, 1, 48}, "Camera 6 and camera 1 would both be 192.168.1.50.\nNothing was sent."},
        {{192, 168, 1, 12}, ""},
        {{192, 168, 1, 60}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start[3]);
        m_prompt.shown.clear();
        m_link.sent.clear();
        std::vector<ListedAddress> listed;
        for (int row = 0; row < 6; ++row) {
            // Unchecked rows hold .50 to .52; the change's rows are listed as they are now.
            listed.push_back(
                {row, row % 2 ? MacOf(row / 2) : "00:1A:2B:00:01:0" + std::to_string(row),
                 "192.168.1." + std::to_string(row % 2 ? 11 + row / 2 : 50 + row / 2)});
        }
        Open(3, listed);
        m_view.answer = Batch(c.start, "254", "1");
        m_controller->OnBatch();
        m_controller->OnChange();
        if (*c.box == '\0') {
            EXPECT_TRUE(m_prompt.shown.empty());
            EXPECT_EQ(m_link.sent.size(), 1u);
        } else {
            EXPECT_EQ(m_prompt.shown, std::vector<std::string>{c.box});
            EXPECT_TRUE(m_link.sent.empty());
            EXPECT_TRUE(m_view.buttons);
        }
        // Drops the controller before the next case opens a new one over the same link and view.
        m_controller.reset();
    }
}

// Answering yes keeps the dialog open and resets the sent count. Because the confirmed values were
// written back as the new opening, a second Change finds nothing to send.
TEST_F(IpChangeMultipleTest, YesKeepsTheDialogOpenForAnotherChange) {
    Open(1);
    m_view.keepOpen = true;
    BatchAll();
    ChangeAll(1);
    m_link.Deliver(SetupReplyBytes(MacOf(0), 1));
    m_link.Deliver(FindReplyBytes(Confirmation(0)));
    EXPECT_EQ(m_view.ended, -1);
    EXPECT_EQ(m_controller->SentCount(), 0);
    m_controller->OnChange();
    EXPECT_EQ(Status(0), "Not changed.") << "what was written back is the new opening value";
    // One setup request and one find request from the first change. The second Change sent
    // nothing.
    EXPECT_EQ(m_link.sent.size(), 2u);
}

// While requests are under way, double-click, batch and cancel are all ignored: no new edit
// dialog, no end, and the controller still holds the link.
TEST_F(IpChangeMultipleTest, EditsAndCancelWaitWhileAChangeIsUnderWay) {
    Open(2);
    BatchAll();
    ChangeAll(2);
    m_controller->OnRowDoubleClick(0);
    m_controller->OnBatch();
    m_controller->OnCancel();
    EXPECT_EQ(m_view.edits.size(), 1u);
    EXPECT_EQ(m_view.ended, -1);
    EXPECT_EQ(m_link.target, m_controller.get());
}

TEST_F(IpChangeMultipleTest, RowWithAnUnknownModeIsNotEdited) {
    std::vector<ListedCamera> cameras = Listed(1);
    cameras[0].texts[kColumnIpMode] = "";
    // Built directly with no write-back callback and the default timing, since this case never
    // reaches a write-back.
    IpChangeMultipleController controller(m_view, m_timers, m_prompt, &m_link, cameras, nullptr);
    controller.OnRowDoubleClick(0);
    // A row whose mode text is empty is refused with a prompt before any edit dialog opens.
    EXPECT_EQ(m_prompt.shown, std::vector<std::string>{"Invalid value."});
    EXPECT_TRUE(m_view.edits.empty());
}

}  // namespace
}  // namespace finder
