#pragma once
// The behaviour of `CIPChangeMultipleDlg`, the network settings of several cameras, without a
// toolkit: one row per checked camera, row edits and batch addressing through the single
// dialog's checks, one request per changed row paced by a timer, each row's reply wait and
// confirmation, and the write-back of confirmed rows to the main list.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "finder/core/ip_change_single_controller.h"
#include "finder/core/main_window_controller.h"
#include "finder/core/setup_link.h"
#include "platform/ui/prompt.h"
#include "platform/ui/timer_service.h"

namespace finder {

// Column 0 is the status; columns 1 to 7 are the main list's ("Mac Address" to "Stream Port").
inline constexpr int kChangeColumnStatus = 0;
inline constexpr int kChangeColumnCount = kColumnStreamPort + 1;

struct ChangeColumnLayout {
    const char* title;
    int width;
    bool centred;
};

inline constexpr std::array<ChangeColumnLayout, kChangeColumnCount> kChangeColumns = {{
    {"Status", 70, true},
    {"Mac Address", 110, false},
    {"IP Address", 100, false},
    {"Subnet Mask", 100, false},
    {"Gateway", 100, false},
    {"IP Mode", 60, false},
    {"Web Port", 60, false},
    {"Stream Port", 70, false},
}};

namespace ip_change_multiple_id {
inline constexpr int kChange = 1;
inline constexpr int kCancel = 2;
inline constexpr int kChangeList = 1029;
inline constexpr int kBatch = 1031;
}  // namespace ip_change_multiple_id

// Text colours of the cells, from a row's change record.
enum class CellColour { kDefault, kRed, kBlue, kGreen };
CellColour CellColourOf(uint8_t recordByte);
struct Rgb {
    int r, g, b;
};
Rgb RgbOf(CellColour colour);

struct ChangeRow {
    static constexpr uint8_t kGotChangeReply = 0x01;
    static constexpr uint8_t kEnded = 0x02;  // confirmed, refused or timed out

    int listRow = 0;
    std::array<std::string, kChangeColumnCount> cells;
    std::array<std::string, kChangeColumnCount> opening;  // columns 2 to 7
    std::string userId = "admin";
    std::string password = "brelk";
    uint8_t flags = 0;
    uint8_t phase = 0;  // 0 idle, 1 waiting for the change reply, 2 for the confirmation
    uint8_t result = 0;
    // Byte 0 the row's outcome (0 none, 1 error, 3 complete); bytes 2 to 7 per column: 0
    // unchanged, 1 changed and not yet written back, 2 written back.
    std::array<uint8_t, kChangeColumnCount> record{};
};

// The address setting and port flags of a row's change, from its change record.
struct RowChange {
    discovery::AddressSetting addressSetting = discovery::AddressSetting::kUnchanged;
    uint8_t portFlags = 0;
};
RowChange RowChangeOf(const ChangeRow& row);

// Fills the rows from the first with batch values: static rows get the start address counted up
// by the step, never past the last address; every row gets the ports and credentials. Returns
// the rows that were filled.
int ApplyBatch(std::vector<ChangeRow>& rows, const IpChangeValues& batch);

// Empties the row's status and outcome and marks each column 2 to 7 whose text differs from its
// opening text (without regard to case).
void CheckLine(ChangeRow& row);

// The first address that two static rows would share, when this change sets either of them.
std::optional<std::string> DuplicateAddress(const std::vector<ChangeRow>& rows);

// Two cameras, by list row, that this change would leave at one address: two rows of the
// change, or a row given the address of a listed camera outside the change.
struct AddressClash {
    int listRow = 0;
    int otherListRow = 0;
    std::string address;
};
std::optional<AddressClash> FindAddressClash(const std::vector<ChangeRow>& rows,
                                             const std::vector<ListedAddress>& listed);

inline constexpr char kCompletedQuestion[] =
    "Has been completed. \nAre you sure you want to continue?";

class IpChangeMultipleView {
public:
    virtual ~IpChangeMultipleView() = default;
    virtual void RowChanged(int row) = 0;
    // "Batch", "Change" and "Cancel" together.
    virtual void EnableButtons(bool enabled) = 0;
    // The single dialog in mode 2 or 3, modally; its values on OK.
    virtual std::optional<IpChangeValues> EditSettings(const IpChangeSetup& setup) = 0;
    virtual bool AskYesNo(std::string_view question) = 0;
    virtual void EndDialog(bool ok) = 0;
};

struct IpChangeMultipleTiming {
    int rowWaitMs = 10000;  // for the change reply, then again for the confirmation
    int paceMs = 400;       // between two rows' requests
};

class IpChangeMultipleController final : public discovery::ReceiveTarget {
public:
    static constexpr int kPaceTimer = 0;  // row timers are the row number + 1

    using WriteBack = std::function<void(int listRow, const std::string& mac, int column,
                                         const std::string& text)>;

    IpChangeMultipleController(IpChangeMultipleView& view, platform::TimerService& timers,
                               platform::Prompt& prompt, SetupLink* link,
                               const std::vector<ListedCamera>& cameras, WriteBack writeBack,
                               IpChangeMultipleTiming timing = {},
                               std::vector<ListedAddress> listed = {});
    ~IpChangeMultipleController();
    IpChangeMultipleController(const IpChangeMultipleController&) = delete;
    IpChangeMultipleController& operator=(const IpChangeMultipleController&) = delete;

    void OnRowDoubleClick(int row);
    void OnBatch();
    void OnChange();
    void OnCancel();
    void OnReceiveData(std::span<const uint8_t> datagram) override;
    void OnReceiveFrom(std::span<const uint8_t> datagram, in_addr source) override;

    const std::vector<ChangeRow>& Rows() const { return m_rows; }
    bool Busy() const { return !m_buttonsEnabled; }
    int SentCount() const { return m_nSentCount; }

private:
    std::optional<IpChangeSetup> SetupForRow(int row, IpChangeMode mode);
    void SendNext();
    void SendRow(size_t row, const RowChange& change);
    void TakeReply(std::span<const uint8_t> datagram, std::optional<in_addr> source);
    void SendConfirm(size_t row);
    void OnRowTimer(size_t row);
    void Confirm(size_t row, std::span<const uint8_t> datagram);
    // A confirmation that differed from the change: what the camera holds goes to the main list.
    void WriteBackHeld(size_t row, const discovery::FindReply& reply, int reportedMode);
    void EndRow(size_t row, uint8_t outcome, std::string status);
    void CheckAllChangeResponse();
    void SetLine(size_t row);
    void SetStatus(size_t row, std::string text);
    void EnableButtons(bool enabled);
    void StartRowTimer(size_t row);
    void StopAll();

    IpChangeMultipleView& m_view;
    platform::TimerService& m_timers;
    platform::Prompt& m_prompt;
    SetupLink* m_link;
    WriteBack m_writeBack;
    const IpChangeMultipleTiming m_timing;

    std::vector<ChangeRow> m_rows;
    const std::vector<ListedAddress> m_listed;  // the whole main list
    int m_nSentCount = 0;
    size_t m_nextToSend = 0;
    std::vector<RowChange> m_plan;
    bool m_buttonsEnabled = true;
    bool m_targeted = false;
    // Another holder of the port seen during this change's wait.
    std::string m_portWarning;
};

}  // namespace finder
