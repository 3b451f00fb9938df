/*
 * Drives the dialog that changes several cameras' network settings at once. Each ChangeRow holds
 * the cells shown, the opening values, and a record byte per column: 1 when the cell differs from
 * the opening, 2 once written back, and in slot 0 the row's outcome, which CellColourOf turns into
 * a colour. OnChange checks for address clashes and reserved addresses, plans each row and sends
 * to one row per pace tick. Each sent row goes from a setup request (phase 1) to a find request
 * (phase 2) and ends in EndRow. When the ended count reaches m_nSentCount, CheckAllChangeResponse
 * writes back the successful rows. Row timers use id index + 1.
 */
#include "finder/core/ip_change_multiple_controller.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "discovery/broadcast_tables.h"
#include "discovery/camera_texts.h"
#include "discovery/found_camera_table.h"
#include "discovery/port_holders.h"
#include "platform/trace/notepad_trace.h"

namespace finder {
namespace {

// Lengths are compared first, so std::equal never reads past b.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Compared without case, so "static" also counts; any other text is neither static nor dynamic.
bool IsStatic(const ChangeRow& row) {
    return EqualsNoCase(row.cells[kColumnIpMode], "Static");
}

bool IsDynamic(const ChangeRow& row) {
    return EqualsNoCase(row.cells[kColumnIpMode], "Dynamic");
}

// A row sends only when it asks for an address setting or for at least one port.
bool Sends(const RowChange& change) {
    return change.addressSetting != discovery::AddressSetting::kUnchanged || change.portFlags != 0;
}

// These outcome bytes go into record[0]; CellColourOf shows 1 as red and 3 as green.
constexpr uint8_t kOutcomeError = 1;
constexpr uint8_t kOutcomeComplete = 3;

}  // namespace

// Zero and any unlisted byte give the default colour.
CellColour CellColourOf(uint8_t recordByte) {
    switch (recordByte) {
        case 1:
            return CellColour::kRed;
        case 2:
            return CellColour::kBlue;
        case 3:
            return CellColour::kGreen;
        default:
            return CellColour::kDefault;
    }
}

Rgb RgbOf(CellColour colour) {
    switch (colour) {
        case CellColour::kRed:
            return {210, 0, 0};
        case CellColour::kBlue:
            return {0, 83, 166};
        case CellColour::kGreen:
            return {0, 130, 0};
        case CellColour::kDefault:
            break;
    }
    return {0, 0, 0};
}

// A changed address, mask or gateway asks for a static setting even when the mode cell says
// Dynamic; a mode change alone follows the cell. Port bits are 0x01 for web and 0x02 for stream,
// so a change to the stream port alone gives kUnchanged with flags 0x02.
RowChange RowChangeOf(const ChangeRow& row) {
    RowChange change;
    const auto& r = row.record;
    if (r[kColumnIpAddress] == 1 || r[kColumnSubnetMask] == 1 || r[kColumnGateway] == 1 ||
        (r[kColumnIpMode] == 1 && IsStatic(row))) {
        change.addressSetting = discovery::AddressSetting::kStatic;
    } else if (r[kColumnIpMode] == 1 && IsDynamic(row)) {
        change.addressSetting = discovery::AddressSetting::kDynamic;
    }
    change.portFlags = static_cast<uint8_t>((r[kColumnWebPort] == 1 ? 0x01 : 0) |
                                            (r[kColumnStreamPort] == 1 ? 0x02 : 0));
    return change;
}

// Resets the row's status, flags, phase, result and outcome, then marks each column from IP
// address to stream port with 1 where the cell differs from its opening value, ignoring case. The
// MAC and status columns are never marked.
void CheckLine(ChangeRow& row) {
    row.cells[kChangeColumnStatus].clear();
    row.flags = 0;
    row.phase = 0;
    row.result = 0;
    row.record[0] = 0;
    for (int c = kColumnIpAddress; c <= kColumnStreamPort; ++c) {
        const auto i = static_cast<size_t>(c);
        row.record[i] = EqualsNoCase(row.cells[i], row.opening[i]) ? 0 : 1;
    }
}

// In static mode, rows are filled until the octet passes lastAddress; the rest keep their cells
// and are not counted. With start octet 10, step 5 and last 20, the rows get 10, 15 and 20, and
// the fourth row stops the loop. With sameValue set, every row gets the start address. Dynamic
// mode fills every row.
int ApplyBatch(std::vector<ChangeRow>& rows, const IpChangeValues& batch) {
    // A whole number, so the address never wraps back below the start.
    int octet = batch.ipOctets[3];
    int filled = 0;
    for (ChangeRow& row : rows) {
        if (batch.settings.mode == 1) {
            if (octet > batch.lastAddress) {
                break;
            }
            Octets address = batch.ipOctets;
            address[3] = octet;
            row.cells[kColumnIpAddress] = OctetsText(address);
            row.cells[kColumnSubnetMask] = batch.settings.subnetMask;
            row.cells[kColumnGateway] = batch.settings.gateway;
            row.cells[kColumnIpMode] = "Static";
            if (!batch.sameValue) {
                octet += batch.step;
            }
        } else {
            row.cells[kColumnIpMode] = "Dynamic";
        }
        row.cells[kColumnWebPort] = batch.settings.webPort;
        row.cells[kColumnStreamPort] = batch.settings.streamPort;
        row.userId = batch.userId;
        row.password = batch.password;
        CheckLine(row);
        ++filled;
    }
    return filled;
}

// Only rows are compared with each other; no listed camera takes part.
std::optional<std::string> DuplicateAddress(const std::vector<ChangeRow>& rows) {
    if (std::optional<AddressClash> clash = FindAddressClash(rows, {})) {
        return clash->address;
    }
    return std::nullopt;
}

// Two static rows with one address clash only if at least one of them actually sets a static
// address. The first clash in row order is returned.
std::optional<AddressClash> FindAddressClash(const std::vector<ChangeRow>& rows,
                                             const std::vector<ListedAddress>& listed) {
    // A row counts as setting an address when its mode cell is Static and its diff asks for a
    // static setting.
    auto sets = [](const ChangeRow& row) {
        return IsStatic(row) &&
               RowChangeOf(row).addressSetting == discovery::AddressSetting::kStatic;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!IsStatic(rows[i])) {
            continue;
        }
        const std::string& address = rows[i].cells[kColumnIpAddress];
        for (size_t j = i + 1; j < rows.size(); ++j) {
            if (IsStatic(rows[j]) && SameAddress(address, rows[j].cells[kColumnIpAddress]) &&
                (sets(rows[i]) || sets(rows[j]))) {
                return AddressClash{rows[i].listRow, rows[j].listRow, address};
            }
        }
        // The listed cameras outside this change keep what they hold.
        if (!sets(rows[i]) || SameAddress(address, rows[i].opening[kColumnIpAddress])) {
            continue;
        }
        for (const ListedAddress& camera : listed) {
            // A listed camera that is also a row is skipped, since its address comes from its row.
            const bool inChange = std::any_of(rows.begin(), rows.end(), [&](const ChangeRow& r) {
                return discovery::SameMac(r.cells[kColumnMac], camera.mac);
            });
            if (!inChange && SameAddress(address, camera.ipAddress)) {
                return AddressClash{rows[i].listRow, camera.listRow, address};
            }
        }
    }
    return std::nullopt;
}

// Cells are copied from the MAC column to the stream port. The opening copy has blank MAC and
// status, so those two columns are never compared.
IpChangeMultipleController::IpChangeMultipleController(
    IpChangeMultipleView& view, platform::TimerService& timers, platform::Prompt& prompt,
    SetupLink* link, const std::vector<ListedCamera>& cameras, WriteBack writeBack,
    IpChangeMultipleTiming timing, std::vector<ListedAddress> listed)
    : m_view(view),
      m_timers(timers),
      m_prompt(prompt),
      m_link(link),
      m_writeBack(std::move(writeBack)),
      m_timing(timing),
      m_listed(std::move(listed)) {
    for (const ListedCamera& camera : cameras) {
        ChangeRow row;
        row.listRow = camera.listRow;
        for (int c = kColumnMac; c <= kColumnStreamPort; ++c) {
            row.cells[static_cast<size_t>(c)] = camera.texts[static_cast<size_t>(c)];
        }
        row.opening = row.cells;
        row.opening[kChangeColumnStatus].clear();
        row.opening[kColumnMac].clear();
        m_rows.push_back(std::move(row));
    }
}

// Row and pace timer callbacks capture this, so every timer is killed before the controller goes.
IpChangeMultipleController::~IpChangeMultipleController() {
    StopAll();
}

std::optional<IpChangeSetup> IpChangeMultipleController::SetupForRow(int index, IpChangeMode mode) {
    const ChangeRow& row = m_rows[static_cast<size_t>(index)];
    IpChangeSetup setup;
    setup.mode = mode;
    setup.mac = row.cells[kColumnMac];
    // The mode text must match exactly here, whereas IsStatic and IsDynamic ignore case.
    if (row.cells[kColumnIpMode] == "Static") {
        setup.settings.mode = 1;
    } else if (row.cells[kColumnIpMode] == "Dynamic") {
        setup.settings.mode = 2;
    } else {
        m_prompt.Show("Invalid value.");
        return std::nullopt;
    }
    setup.settings.ipAddress = row.cells[kColumnIpAddress];
    setup.settings.subnetMask = row.cells[kColumnSubnetMask];
    setup.settings.gateway = row.cells[kColumnGateway];
    setup.settings.webPort = row.cells[kColumnWebPort];
    setup.settings.streamPort = row.cells[kColumnStreamPort];
    setup.userId = row.userId;
    setup.password = row.password;
    return setup;
}

void IpChangeMultipleController::OnRowDoubleClick(int index) {
    // A row edited while its change is under way would lose its place in the count.
    if (Busy() || index < 0 || index >= static_cast<int>(m_rows.size()) ||
        m_rows[static_cast<size_t>(index)].cells[kColumnMac].empty()) {
        return;
    }
    std::optional<IpChangeSetup> setup = SetupForRow(index, IpChangeMode::kEditRow);
    if (!setup) {
        return;
    }
    std::optional<IpChangeValues> values = m_view.EditSettings(*setup);
    // Busy is checked again once the editor returns, and the values are dropped if it holds then.
    if (!values || Busy()) {
        return;
    }
    ChangeRow& row = m_rows[static_cast<size_t>(index)];
    // In dynamic mode the address cells keep their old text, and only the mode cell changes.
    if (values->settings.mode == 1) {
        row.cells[kColumnIpAddress] = values->settings.ipAddress;
        row.cells[kColumnSubnetMask] = values->settings.subnetMask;
        row.cells[kColumnGateway] = values->settings.gateway;
        row.cells[kColumnIpMode] = "Static";
    } else {
        row.cells[kColumnIpMode] = "Dynamic";
    }
    row.cells[kColumnWebPort] = values->settings.webPort;
    row.cells[kColumnStreamPort] = values->settings.streamPort;
    row.userId = values->userId;
    row.password = values->password;
    CheckLine(row);
    m_view.RowChanged(index);
}

void IpChangeMultipleController::OnBatch() {
    if (Busy() || m_rows.empty()) {
        return;
    }
    // Row 0's cells seed the batch editor.
    std::optional<IpChangeSetup> setup = SetupForRow(0, IpChangeMode::kBatch);
    if (!setup) {
        return;
    }
    std::optional<IpChangeValues> values = m_view.EditSettings(*setup);
    if (!values || Busy()) {
        return;
    }
    // ApplyBatch may leave trailing rows unchanged, but every row is redrawn anyway.
    ApplyBatch(m_rows, *values);
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_view.RowChanged(static_cast<int>(i));
    }
}

void IpChangeMultipleController::OnChange() {
    if (Busy()) {
        return;
    }
    // The record marks from CheckLine are kept; only the per-run state is cleared, so this runs
    // even when nothing is sent afterwards.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        ChangeRow& row = m_rows[i];
        row.cells[kChangeColumnStatus].clear();
        row.flags = 0;
        row.phase = 0;
        row.result = 0;
        row.record[0] = 0;
        m_view.RowChanged(static_cast<int>(i));
    }
    // "arp -d" is left out: Linux revalidates neighbour entries itself.
    if (m_link == nullptr) {
        platform::ConsoleLine("Error : BroadCaster is null\n");
        return;
    }
    // Both checks run before anything is sent, so a refused batch leaves every camera untouched.
    if (std::optional<AddressClash> clash = FindAddressClash(m_rows, m_listed)) {
        m_prompt.Show(
            SharedAddressText(clash->listRow + 1, clash->otherListRow + 1, clash->address) +
            "\nNothing was sent.");
        return;
    }
    for (const ChangeRow& row : m_rows) {
        if (RowChangeOf(row).addressSetting != discovery::AddressSetting::kStatic) {
            continue;
        }
        const std::optional<Octets> address = OctetsOf(row.cells[kColumnIpAddress]);
        const std::optional<Octets> mask = OctetsOf(row.cells[kColumnSubnetMask]);
        // Rows whose address or mask does not parse as octets skip the reserved-address check.
        if (!address || !mask) {
            continue;
        }
        if (std::optional<std::string> reserved = ReservedAddressText(*address, *mask)) {
            m_prompt.Show("Camera " + std::to_string(row.listRow + 1) + ": " + *reserved +
                          "\nNothing was sent.");
            return;
        }
    }
    m_plan.clear();
    // Counted before the first request goes out, so that an early confirmation cannot complete
    // the batch while later rows are still waiting for their turn.
    m_nSentCount = 0;
    for (const ChangeRow& row : m_rows) {
        m_plan.push_back(RowChangeOf(row));
        m_nSentCount += Sends(m_plan.back()) ? 1 : 0;
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        SetStatus(i, Sends(m_plan[i]) ? "Waiting." : "Not changed.");
    }
    // With nothing to send, the buttons stay enabled and no receive handle is taken.
    if (m_nSentCount == 0) {
        return;
    }
    EnableButtons(false);
    m_portWarning.clear();
    m_link->SetReceiveHandle(this);
    // m_targeted records that this controller took the receive handle, so StopAll gives it back
    // only in that case.
    m_targeted = true;
    m_nextToSend = 0;
    SendNext();
}

// Sends to the next row that has something to send, skipping the others. The pace timer is
// restarted only when a later row still sends. With a plan of send, none, send, row 0 goes now,
// and row 2 goes one paceMs later.
void IpChangeMultipleController::SendNext() {
    m_timers.Kill(kPaceTimer);
    while (m_nextToSend < m_rows.size()) {
        const size_t row = m_nextToSend++;
        if (!Sends(m_plan[row])) {
            continue;
        }
        SendRow(row, m_plan[row]);
        const bool more =
            std::any_of(m_plan.begin() + static_cast<long>(m_nextToSend), m_plan.end(), Sends);
        if (more) {
            m_timers.Start(kPaceTimer, m_timing.paceMs, [this] { SendNext(); });
        }
        return;
    }
}

void IpChangeMultipleController::SendRow(size_t index, const RowChange& change) {
    ChangeRow& row = m_rows[index];
    IpChangeValues values;
    values.settings.ipAddress = row.cells[kColumnIpAddress];
    values.settings.subnetMask = row.cells[kColumnSubnetMask];
    values.settings.gateway = row.cells[kColumnGateway];
    values.settings.webPort = row.cells[kColumnWebPort];
    values.settings.streamPort = row.cells[kColumnStreamPort];
    values.addressSetting = change.addressSetting;
    values.portFlags = change.portFlags;
    values.userId = row.userId;
    values.password = row.password;
    // Clearing the flags lets this send take exactly one change reply.
    row.flags = 0;
    std::optional<discovery::Datagram> request = NetworkSetupBytes(row.cells[kColumnMac], values);
    // A failed build or send ends the row at once as an error. That still counts toward the ended
    // total, so the batch can complete.
    if (!request || !m_link->Send(*request)) {
        EndRow(index, kOutcomeError, "Failed.");
        return;
    }
    row.phase = 1;
    StartRowTimer(index);
    SetStatus(index, "Sent.");
}

// The find request goes by MAC, and its reply is handled by Confirm. Phase 2 makes the next row
// timeout end the row.
void IpChangeMultipleController::SendConfirm(size_t index) {
    auto request = discovery::FindRequest{m_rows[index].cells[kColumnMac]}.Build();
    if (!request || !m_link->Send(*request)) {
        EndRow(index, kOutcomeError, "Failed.");
        return;
    }
    m_rows[index].phase = 2;
    StartRowTimer(index);
}

void IpChangeMultipleController::StartRowTimer(size_t index) {
    const int id = static_cast<int>(index) + 1;
    // The callback kills its own id, so each wait fires once.
    m_timers.Start(id, m_timing.rowWaitMs, [this, id, index] {
        m_timers.Kill(id);
        OnRowTimer(index);
    });
}

void IpChangeMultipleController::OnRowTimer(size_t index) {
    if (m_link != nullptr) {
        // The port warning is gathered on every row timeout and shown only if some row finally
        // times out.
        discovery::KeepPortWarning(m_portWarning, m_link->PortSharedWarning());
    }
    // No setup reply arrived in phase 1, so the camera is still asked what it holds; it may have
    // taken the change anyway.
    if (m_rows[index].phase == 1) {
        SetStatus(index, "Checking.");
        SendConfirm(index);
    } else if (m_rows[index].phase == 2) {
        EndRow(index, kOutcomeError, "Timeout.");
    }
}

void IpChangeMultipleController::OnReceiveData(std::span<const uint8_t> datagram) {
    TakeReply(datagram, std::nullopt);
}

void IpChangeMultipleController::OnReceiveFrom(std::span<const uint8_t> datagram, in_addr source) {
    TakeReply(datagram, source);
}

// Only setup replies and find replies of exact length are taken. A find reply must pass the source
// check, which OnReceiveData cannot supply. The reply is then matched to a row by MAC.
void IpChangeMultipleController::TakeReply(std::span<const uint8_t> datagram,
                                           std::optional<in_addr> source) {
    auto header = discovery::BroadCastHeader::Read(datagram);
    if (!header) {
        return;
    }
    std::optional<std::string> mac;
    const bool change = header->command == discovery::kCommandNetworkSetup &&
                        header->subCommand == discovery::kSubNetworkSetup &&
                        datagram.size() == discovery::NetworkSetupReply::kLength;
    const bool find = header->command == discovery::kCommandFind &&
                      header->subCommand == discovery::kSubFind &&
                      datagram.size() == discovery::FindReply::kLength;
    std::optional<discovery::NetworkSetupReply> changeReply;
    if (change) {
        if (auto parsed = discovery::NetworkSetupReply::Parse(datagram)) {
            changeReply = *parsed;
            mac = changeReply->mac;
        }
    } else if (find) {
        auto parsed = discovery::FindReply::Parse(datagram);
        // A confirmation from another address than it names is not the camera's.
        if (parsed && discovery::CheckChangeConfirmation(*parsed, parsed->mac, "", source) !=
                          discovery::ChangeConfirmation::kNotThisCamera) {
            mac = parsed->mac;
        }
    }
    if (!mac) {
        return;
    }
    auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const ChangeRow& row) {
        return discovery::SameMac(row.cells[kColumnMac], *mac);
    });
    if (it == m_rows.end()) {
        return;
    }
    const auto index = static_cast<size_t>(it - m_rows.begin());
    ChangeRow& row = *it;
    // Only rows this change sent to and that have not ended take replies: anything else is late,
    // a duplicate, or an answer to another request.
    if (row.phase != 1 && row.phase != 2) {
        return;
    }
    if (changeReply) {
        // One change reply is taken per send; a repeat is only traced.
        if (row.flags & ChangeRow::kGotChangeReply) {
            platform::NotepadTrace("Duplicate Message. (F202)\n");
            return;
        }
        row.flags |= ChangeRow::kGotChangeReply;
        m_timers.Kill(static_cast<int>(index) + 1);
        // An accepted change is confirmed at once, without waiting for the row timer.
        if (changeReply->result == discovery::kResultAccepted) {
            SetStatus(index, "Checking...");
            SendConfirm(index);
            return;
        }
        // A refusal ends the row, so the batch still completes and the others are written back.
        std::optional<std::string_view> text =
            discovery::NetworkSetupResultText(changeReply->result).multipleRow;
        EndRow(index, kOutcomeError, text ? std::string(*text) : std::string("Error."));
        return;
    }
    // Find replies are taken in phase 1 as well as phase 2.
    Confirm(index, datagram);
}

void IpChangeMultipleController::Confirm(size_t index, std::span<const uint8_t> datagram) {
    auto reply = discovery::FindReply::Parse(datagram);
    if (!reply) {
        return;
    }
    ChangeRow& row = m_rows[index];
    int differences = 0;
    // When byte 118 is 0, byte 119 is compared with the requested mode, using 1 for static and 2
    // for dynamic.
    if (datagram[118] == 0) {
        // A camera left in the other mode has not taken the change, whatever its addresses say.
        const int reported = datagram[119];
        const int asked = IsStatic(row) ? 1 : (IsDynamic(row) ? 2 : 0);
        if ((reported != 1 && reported != 2) || reported != asked) {
            ++differences;
        }
    }
    // A static row must match all three addresses, ignoring case. A dynamic row instead takes the
    // reported addresses into its cells and marks those that now differ from the opening.
    if (IsStatic(row)) {
        differences += !EqualsNoCase(reply->ipAddress, row.cells[kColumnIpAddress]);
        differences += !EqualsNoCase(reply->subnetMask, row.cells[kColumnSubnetMask]);
        differences += !EqualsNoCase(reply->gateway, row.cells[kColumnGateway]);
    } else {
        // The addresses the camera was given take the place of the listed ones.
        const std::string* reported[] = {&reply->ipAddress, &reply->subnetMask, &reply->gateway};
        for (int c = kColumnIpAddress; c <= kColumnGateway; ++c) {
            const auto i = static_cast<size_t>(c);
            row.cells[i] = discovery::CameraListText(*reported[c - kColumnIpAddress]);
            // A column already marked 1 stays marked.
            if (row.record[i] != 1) {
                row.record[i] = EqualsNoCase(row.cells[i], row.opening[i]) ? row.record[i] : 1;
            }
        }
    }
    // Ports are compared as decimal text, so the cell "8080" matches webPort 8080, but "08080"
    // does not.
    differences += std::to_string(reply->webPort) != row.cells[kColumnWebPort];
    differences += std::to_string(reply->streamPort) != row.cells[kColumnStreamPort];
    if (differences == 0) {
        EndRow(index, kOutcomeComplete, "Complete.");
    } else {
        // The mode byte is passed only when the reply carries it; 0 keeps the opening mode.
        WriteBackHeld(index, *reply, datagram[118] == 0 ? datagram[119] : 0);
        EndRow(index, kOutcomeError, "Error.");
    }
}

// Only columns whose held value differs from the opening are updated and written back. Each such
// column is marked 0 when the cell already equals it, and 1 otherwise.
void IpChangeMultipleController::WriteBackHeld(size_t index, const discovery::FindReply& reply,
                                               int reportedMode) {
    // The row keeps what was asked, in red, for another try; the main list shows what the camera
    // said it holds, which is where it answers from now.
    ChangeRow& row = m_rows[index];
    std::array<std::string, kChangeColumnCount> held = row.opening;
    held[kColumnIpAddress] = discovery::CameraListText(reply.ipAddress);
    held[kColumnSubnetMask] = discovery::CameraListText(reply.subnetMask);
    held[kColumnGateway] = discovery::CameraListText(reply.gateway);
    if (reportedMode == 1 || reportedMode == 2) {
        held[kColumnIpMode] = reportedMode == 1 ? "Static" : "Dynamic";
    }
    held[kColumnWebPort] = std::to_string(reply.webPort);
    held[kColumnStreamPort] = std::to_string(reply.streamPort);
    for (int c = kColumnIpAddress; c <= kColumnStreamPort; ++c) {
        const auto i = static_cast<size_t>(c);
        if (held[i] == row.opening[i]) {
            continue;
        }
        row.opening[i] = held[i];
        row.record[i] = EqualsNoCase(row.cells[i], held[i]) ? 0 : 1;
        if (m_writeBack) {
            m_writeBack(row.listRow, row.cells[kColumnMac], c, held[i]);
        }
    }
}

// Setting phase 0 makes TakeReply ignore later replies for this row. result is 1 only for a
// complete row, and every ending re-checks the batch.
void IpChangeMultipleController::EndRow(size_t index, uint8_t outcome, std::string status) {
    ChangeRow& row = m_rows[index];
    m_timers.Kill(static_cast<int>(index) + 1);
    row.flags |= ChangeRow::kEnded;
    row.phase = 0;
    row.record[0] = outcome;
    row.result = outcome == kOutcomeComplete ? 1 : 0;
    SetStatus(index, std::move(status));
    CheckAllChangeResponse();
}

void IpChangeMultipleController::CheckAllChangeResponse() {
    // After the batch is done and the user stays, m_nSentCount is 0, so no further ending
    // re-checks.
    if (m_nSentCount == 0) {
        return;
    }
    // OnChange clears every row's flags, so only this run's endings are counted.
    const auto ended = std::count_if(m_rows.begin(), m_rows.end(), [](const ChangeRow& row) {
        return (row.flags & ChangeRow::kEnded) != 0;
    });
    if (ended != m_nSentCount) {
        return;
    }
    StopAll();
    EnableButtons(true);
    bool unanswered = false;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].result == 1) {
            SetLine(i);
        } else if (m_rows[i].cells[kChangeColumnStatus] == "Timeout.") {
            unanswered = true;
        }
    }
    if (unanswered && !m_portWarning.empty()) {
        m_prompt.Show(m_portWarning);
    }
    // Answering yes keeps the dialog open for another try; answering no closes it as accepted.
    if (m_view.AskYesNo(kCompletedQuestion)) {
        m_nSentCount = 0;
    } else {
        m_view.EndDialog(true);
    }
}

// Cells marked 1 become the new opening values, are marked 2, and are passed to the write-back one
// column at a time.
void IpChangeMultipleController::SetLine(size_t index) {
    ChangeRow& row = m_rows[index];
    for (int c = kColumnIpAddress; c <= kColumnStreamPort; ++c) {
        const auto i = static_cast<size_t>(c);
        if (row.record[i] != 1) {
            continue;
        }
        row.opening[i] = row.cells[i];
        row.record[i] = 2;
        if (m_writeBack) {
            m_writeBack(row.listRow, row.cells[kColumnMac], c, row.cells[i]);
        }
    }
    m_view.RowChanged(static_cast<int>(index));
}

void IpChangeMultipleController::OnCancel() {
    if (Busy()) {
        return;
    }
    // The receive handle is released even if this controller never took it.
    StopAll();
    if (m_link != nullptr) {
        m_link->SetReceiveHandle(nullptr);
    }
    m_view.EndDialog(false);
}

// Kills the pace timer and every row timer.
void IpChangeMultipleController::StopAll() {
    m_timers.Kill(kPaceTimer);
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_timers.Kill(static_cast<int>(i) + 1);
    }
    if (m_targeted && m_link != nullptr) {
        m_link->SetReceiveHandle(nullptr);
    }
    m_targeted = false;
}

void IpChangeMultipleController::SetStatus(size_t index, std::string text) {
    m_rows[index].cells[kChangeColumnStatus] = std::move(text);
    m_view.RowChanged(static_cast<int>(index));
}

// m_buttonsEnabled is kept in step with what the view was told.
void IpChangeMultipleController::EnableButtons(bool enabled) {
    m_buttonsEnabled = enabled;
    m_view.EnableButtons(enabled);
}

}  // namespace finder
