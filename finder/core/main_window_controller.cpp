/*
 * Runs the camera finder's main list: it broadcasts a find request, turns each valid reply into a
 * row, and lets the user check, sort and open rows for a change, an upload or a web page. OnFind
 * attaches this controller as the broadcaster's receive target and starts a one-second countdown;
 * replies come in through OnReceiveData or OnReceiveFrom, and SearchStop detaches the receiver,
 * re-enables the list buttons and shows the closing status. m_found holds every answer and its
 * doubt marks, keyed by MAC, while m_rows holds what the view shows; RemarkRows keeps the two in
 * step. The "Stop" caption is the only flag that a search is running.
 */
#include "finder/core/main_window_controller.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <unordered_map>

#include "discovery/broadcast_tables.h"
#include "discovery/camera_texts.h"
#include "discovery/port_holders.h"
#include "platform/trace/notepad_trace.h"

namespace finder {
namespace {

// Compares the two texts by their upper-case letters; texts of different lengths are never equal.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The text as a dotted address in host order; anything else counts as 255.255.255.255.
uint32_t AddressValue(std::string_view text) {
    // inet_aton needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    in_addr address{};
    if (::inet_aton(copy.c_str(), &address) == 0) {
        return 0xFFFFFFFFu;
    }
    return ntohl(address.s_addr);
}

// An optional '-' and then digits only; the empty text is 0.
bool IsInteger(std::string_view text) {
    // A lone "-" leaves the empty text, which counts as an integer of value 0.
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Any number of digits: values beyond the 64-bit range stop at its ends instead of wrapping.
int64_t IntegerValue(std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    int64_t value = 0;
    for (char c : text) {
        int digit = c - '0';
        // Checks before multiplying so the value never leaves the int64 range: with value
        // 922337203685477580 and digit 8, the limit (INT64_MAX - 8) / 10 is 922337203685477579, so
        // the text clamps instead of wrapping.
        if (value > (INT64_MAX - digit) / 10) {
            return negative ? INT64_MIN : INT64_MAX;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

int Sign(int64_t a, int64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Accepts 1 to 5 digits whose value lies in 1..65535: "0" and "65536" are refused, while "080" is
// read as 80.
std::optional<unsigned> PortValue(std::string_view text) {
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        return std::nullopt;
    }
    // The cast is exact here: five digits are at most 99999, which fits an unsigned.
    unsigned value = static_cast<unsigned>(IntegerValue(text));
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return value;
}

bool IsDottedQuad(std::string_view text) {
    int parts = 0;
    size_t start = 0;
    while (parts < 4) {
        size_t end = text.find('.', start);
        std::string_view part =
            text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
            IntegerValue(part) > 255) {
            return false;
        }
        ++parts;
        // The loop stops after four parts even if more text follows, so the closing count of dots
        // is what refuses "1.2.3.4.5" or "1.2.3.4.".
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return parts == 4 && std::count(text.begin(), text.end(), '.') == 3;
}

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Version texts part by part: runs of digits as numbers of any length ("v1.0.9" before
// "v1.0.10"), everything else as text without regard to case.
int CompareVersions(std::string_view a, std::string_view b) {
    // Walks both texts together; a run of digits in both at once is compared as a number, and any
    // other pair of characters is compared as one case-folded character.
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const size_t startA = i;
            const size_t startB = j;
            while (i < a.size() && IsDigit(a[i])) {
                ++i;
            }
            while (j < b.size() && IsDigit(b[j])) {
                ++j;
            }
            std::string_view x = a.substr(startA, i - startA);
            std::string_view y = b.substr(startB, j - startB);
            // Strips leading zeros so "007" equals "7"; an all-zero run leaves an empty view,
            // because npos is capped at the size.
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
            // Without leading zeros, the longer run is the larger number: in "v1.0.9" against
            // "v1.0.10", the runs "9" and "10" differ in length, so the result is -1.
            if (x.size() != y.size()) {
                return x.size() < y.size() ? -1 : 1;
            }
            if (const int order = x.compare(y); order != 0) {
                return order < 0 ? -1 : 1;
            }
            // Equal numeric runs go on with the characters after both runs.
            continue;
        }
        const int x = std::toupper(static_cast<unsigned char>(a[i++]));
        const int y = std::toupper(static_cast<unsigned char>(b[j++]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // When one text runs out, the one with characters left sorts later: "1.0" comes before "1.0a".
    return Sign(static_cast<int64_t>(a.size() - i), static_cast<int64_t>(b.size() - j));
}

}  // namespace

// Gives the order of two cell texts in a column: addresses by numeric value, the software version
// by CompareVersions, texts that are both integers by value ("9" before "10"), and anything else
// case-insensitively, with a shorter common prefix first.
int CompareCameraTexts(int column, std::string_view a, std::string_view b) {
    if (column == kColumnIpAddress || column == kColumnSubnetMask || column == kColumnGateway) {
        return Sign(AddressValue(a), AddressValue(b));
    }
    if (column == kColumnSwVersion) {
        return CompareVersions(a, b);
    }
    if (IsInteger(a) && IsInteger(b)) {
        return Sign(IntegerValue(a), IntegerValue(b));
    }
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = std::toupper(static_cast<unsigned char>(a[i]));
        int y = std::toupper(static_cast<unsigned char>(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return Sign(static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size()));
}

// Builds the web page address only when the address is four dotted numbers and the port is a
// number in 1..65535; otherwise gives nothing, and the popup then offers no page.
std::optional<std::string> CameraWebAddress(std::string_view ipAddress, std::string_view webPort) {
    if (!IsDottedQuad(ipAddress) || !PortValue(webPort)) {
        return std::nullopt;
    }
    return "http://" + std::string(ipAddress) + ":" + std::string(webPort);
}

// m_found is built from the table settings in the timing, so tests can size or time it
// differently.
MainWindowController::MainWindowController(MainWindowView& view,
                                           discovery::CBroadCaster& broadCaster,
                                           platform::TimerService& timers, platform::Prompt& prompt,
                                           platform::UrlOpener& urls, SetupDialogs& dialogs,
                                           MainWindowTiming timing)
    : m_view(view),
      m_broadCaster(broadCaster),
      m_timers(timers),
      m_prompt(prompt),
      m_urls(urls),
      m_dialogs(dialogs),
      m_timing(timing),
      m_found(timing.found) {}

MainWindowController::~MainWindowController() {
    // OnDestroy may already have run from the window's own destroy; its m_destroyed guard keeps
    // the teardown to one run.
    OnDestroy();
}

// The list buttons stay disabled until a search ends; the height at opening is the floor for OnUp
// and the baseline for the extra height given to the multiple-camera dialog.
void MainWindowController::OnInitDialog(int windowHeight) {
    EnableListButtons(false);
    SetStatus("");
    // The default credentials, until SetCredentials replaces them.
    m_strUserID = "admin";
    m_strUserPassword = "brelk";
    m_nInitialHeight = windowHeight;
}

void MainWindowController::OnDestroy() {
    if (m_destroyed) {
        return;
    }
    // Set first, so a second call returns at once whichever path reaches it.
    m_destroyed = true;
    m_timers.Kill(kFindTimer);
    if (m_broadCaster.IsRunning()) {
        m_broadCaster.SetReceiveHandle(nullptr);
        m_broadCaster.StopReceiver();
    } else {
        // A receiver that ended on its own still holds the window as its target.
        m_broadCaster.SetReceiveHandle(nullptr);
    }
}

// The find button's caption doubles as the search state.
bool MainWindowController::Searching() const {
    return EqualsNoCase(m_findCaption, "Stop");
}

void MainWindowController::OnFind() {
    // A second press stops the search and checks every row, so a following Change or Update takes
    // the whole list.
    if (Searching()) {
        SearchStop();
        for (CameraRow& row : m_rows) {
            row.checked = true;
        }
        if (!m_rows.empty()) {
            m_view.RowsChanged(0, static_cast<int>(m_rows.size()) - 1);
        }
        return;
    }
    m_view.ShowSortIndicator(-1, false);
    // Zero is the index column, which OnColumnClick never sorts, so no column counts as already
    // sorted.
    m_nSortColumn = 0;  // a new list: the next click on any column sorts it ascending
    SetStatus("");
    DeleteAllRows();
    m_nFoundCount = 0;
    // "arp -d" is left out: Linux revalidates neighbour entries itself, and a flush needs root.
    EnableListButtons(false);
    SetFindCaption("Stop");

    // The handle is set before the broadcast so that an answer coming at once still reaches
    // TakeReply.
    m_broadCaster.SetReceiveHandle(this);
    if (!m_broadCaster.IsRunning()) {
        m_broadCaster.StartReceiver();
    }
    auto request = discovery::FindRequest{std::string(discovery::kAllCameras)}.Build();
    m_portWarning.clear();
    // On a failed build or send the search is undone: the receiver is released and the buttons and
    // caption return to their idle state.
    if (!request || m_broadCaster.BroadCast(*request) < 0) {
        m_broadCaster.SetReceiveHandle(nullptr);
        m_broadCaster.StopReceiver();
        EnableListButtons(true);
        SetFindCaption("Find");
        SetStatus("");
        return;
    }
    // Taken after the broadcast, so the warning covers the receiver that was just started.
    NotePortShared();
    m_nFindCountdown = kFindSeconds;
    // Each tick lowers the countdown from kFindSeconds; the tick that shows 0 ends the search.
    m_timers.Start(kFindTimer, m_timing.findTickMs, [this] { OnFindTimer(); });
}

void MainWindowController::NotePortShared() {
    // Passes the broadcaster's current port-sharing warning to KeepPortWarning together with the
    // warning held for this search, which OnFind clears at the start of each search.
    discovery::KeepPortWarning(m_portWarning, m_broadCaster.PortSharedWarning());
}

void MainWindowController::OnFindTimer() {
    NotePortShared();
    char text[64];
    // The width of 2 keeps the status text from shifting as the count drops below 10.
    std::snprintf(text, sizeof text, "Please wait ... %2d sec", m_nFindCountdown);
    SetStatus(text);
    if (m_nFindCountdown == 0) {
        SearchStop();
    }
    // After SearchStop this leaves -1, but the timer is already killed, so no tick reads it.
    --m_nFindCountdown;
}

void MainWindowController::SearchStop() {
    NotePortShared();
    // The port is held only while answers are awaited: the other finder on this computer gets
    // its own answers once this one is done.
    m_broadCaster.SetReceiveHandle(nullptr);
    m_broadCaster.StopReceiver();
    m_timers.Kill(kFindTimer);
    EnableListButtons(true);
    SetFindCaption("Find");
    // The closing line is built from the found table, with the port warning gathered during the
    // search.
    SetStatus(m_found.EndOfSearchLine(m_portWarning));
}

void MainWindowController::OnReceiveData(std::span<const uint8_t> datagram) {
    TakeReply(datagram, std::nullopt);
}

void MainWindowController::OnReceiveFrom(std::span<const uint8_t> datagram, in_addr source) {
    TakeReply(datagram, source);
}

void MainWindowController::TakeReply(std::span<const uint8_t> datagram,
                                     std::optional<in_addr> source) {
    // A datagram without a readable header reports command and sub-command 0 in the trace.
    auto header = discovery::BroadCastHeader::Read(datagram);
    const uint8_t command = header ? header->command : 0;
    const uint8_t sub = header ? header->subCommand : 0;
    auto reply = discovery::FindReply::Parse(datagram);
    // Only a find reply of exactly kFindReplyLength bytes that also parses makes a row; anything
    // else is only traced.
    if (command != discovery::kCommandFind || sub != discovery::kSubFind ||
        datagram.size() != kFindReplyLength || !reply) {
        platform::NotepadTrace("[Warning]: Invalid Message. (%02X,%02X,%d)\n", command, sub,
                               static_cast<int>(datagram.size()));
        return;
    }
    if (!discovery::IsCameraMac(reply->mac)) {
        // No row can stand for such a reply: the row's MAC is what a change is sent to.
        platform::NotepadTrace("[Warning]: Invalid MAC : %s\n",
                               discovery::CameraListText(reply->mac).c_str());
        return;
    }
    // A later answer for a listed MAC is never dropped unseen: one naming or coming from another
    // address marks the row, whichever came first.
    const auto found = m_found.Add(*reply, source);
    using Outcome = discovery::FoundCameraTable::Outcome;
    // The table is full: the reply is dropped without a row or a trace.
    if (found.outcome == Outcome::kOverflow) {
        return;
    }
    // Another camera's answer naming the same address marks its row too.
    RemarkRows(found.remarked);
    if (found.outcome == Outcome::kDuplicate) {
        platform::NotepadTrace("Duplicate MAC : %s\n", reply->mac.c_str());
        return;
    }
    const std::string mark = discovery::FoundCameraMark(m_found.Cameras()[found.row]);
    // An answer from a listed MAC that brings new doubt updates that camera's existing row instead
    // of adding a second one.
    if (found.outcome == Outcome::kMarked) {
        platform::NotepadTrace("[Warning]: MAC %s answered again: %s\n", reply->mac.c_str(),
                               mark.c_str());
        RemarkRows({found.row});
        return;
    }
    // The row number counts found cameras, not rows; OnColumnClick renumbers by position.
    ++m_nFoundCount;
    CameraRow row;
    row.texts[kColumnIndex] = discovery::CameraRowNumber(m_nFoundCount);
    row.texts[kColumnMac] = reply->mac;
    row.texts[kColumnIpAddress] = discovery::CameraListText(reply->ipAddress);
    row.texts[kColumnSubnetMask] = discovery::CameraListText(reply->subnetMask);
    row.texts[kColumnGateway] = discovery::CameraListText(reply->gateway);
    // An address mode that is neither static nor dynamic leaves the cell empty, and
    // OpenSingleChange refuses such a row with "Invalid value.".
    row.texts[kColumnIpMode] = reply->addressMode == discovery::AddressMode::kStatic    ? "Static"
                               : reply->addressMode == discovery::AddressMode::kDynamic ? "Dynamic"
                                                                                        : "";
    row.texts[kColumnWebPort] = std::to_string(reply->webPort);
    row.texts[kColumnStreamPort] = std::to_string(reply->streamPort);
    row.texts[kColumnType] = std::string(discovery::BoardTypeText(reply->boardNibble));
    row.texts[kColumnSwVersion] = discovery::CameraListText(reply->firmwareVersion);
    row.mark = mark;
    const int index = static_cast<int>(m_rows.size());
    // The append is bracketed by the two view calls so the list model sees the row count change
    // around the push.
    m_view.RowAboutToBeAppended(index);
    m_rows.push_back(std::move(row));
    m_view.RowAppended(index);
}

// The indexes are positions in m_found, not in m_rows, so rows are found again through their MAC.
void MainWindowController::RemarkRows(const std::vector<size_t>& found) {
    if (found.empty()) {
        return;
    }
    // By MAC, as the list may be sorted: one pass over the list however many rows changed.
    std::unordered_map<std::string, std::string> marks;
    for (size_t at : found) {
        const discovery::FoundCamera& camera = m_found.Cameras()[at];
        marks[discovery::MacKey(camera.reply.mac)] = discovery::FoundCameraMark(camera);
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        auto mark = marks.find(discovery::MacKey(m_rows[i].texts[kColumnMac]));
        // Only rows whose mark really changed are repainted.
        if (mark != marks.end() && m_rows[i].mark != mark->second) {
            m_rows[i].mark = mark->second;
            m_view.RowsChanged(static_cast<int>(i), static_cast<int>(i));
        }
    }
}

// Tells the found table that the camera now uses another address, and refreshes the rows whose
// doubts this changed.
void MainWindowController::Readdressed(const std::string& mac, const std::string& address) {
    RemarkRows(m_found.Readdress(mac, address));
    // The status named the doubts of the search: it names those left now.
    if (!Searching() && m_found.Size() > 0) {
        SetStatus(m_found.EndOfSearchLine(m_portWarning));
    }
}

void MainWindowController::OnSelectAll() {
    for (CameraRow& row : m_rows) {
        row.checked = true;
    }
    if (!m_rows.empty()) {
        m_view.RowsChanged(0, static_cast<int>(m_rows.size()) - 1);
    }
}

void MainWindowController::OnClearAll() {
    for (CameraRow& row : m_rows) {
        row.checked = false;
    }
    if (!m_rows.empty()) {
        m_view.RowsChanged(0, static_cast<int>(m_rows.size()) - 1);
    }
}

void MainWindowController::OnListClear() {
    DeleteAllRows();
    m_nFoundCount = 0;
    EnableListButtons(false);
    SetStatus("");
}

void MainWindowController::SetChecked(int row, bool checked) {
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return;
    }
    m_rows[static_cast<size_t>(row)].checked = checked;
    m_view.RowsChanged(row, row);
}

void MainWindowController::OnChange() {
    if (m_rows.empty()) {
        m_prompt.Show("Click 'Find' Button.");
        return;
    }
    // Counts the checked rows and keeps the last one, which is the row used when exactly one is
    // checked.
    int checked = 0;
    int last = -1;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].checked) {
            ++checked;
            last = static_cast<int>(i);
        }
    }
    if (checked == 0) {
        m_prompt.Show("Please select.");
    } else if (checked == 1) {
        OpenSingleChange(last);
    } else {
        std::vector<std::pair<std::string, std::string>> doubts;  // address, mark
        for (const CameraRow& row : m_rows) {
            if (row.checked && !row.mark.empty()) {
                doubts.emplace_back(row.texts[kColumnIpAddress], row.mark);
            }
        }
        // Asked before anything else: each question lets the list change under it.
        for (const auto& [address, mark] : doubts) {
            // A single "no" cancels the whole multiple change before any dialog opens.
            if (!m_dialogs.AskYesNo(discovery::DoubtQuestion(address, mark, "Change"))) {
                return;
            }
        }
        std::vector<ListedCamera> cameras;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (!m_rows[i].checked) {
                continue;
            }
            ListedCamera camera;
            // listRow keeps the row's position so the dialog can write back to it; only the first
            // camera.texts.size() columns are copied.
            camera.listRow = static_cast<int>(i);
            std::copy_n(m_rows[i].texts.begin(), camera.texts.size(), camera.texts.begin());
            cameras.push_back(std::move(camera));
        }
        m_dialogs.ChangeSeveral(cameras, ListedAddresses(),
                                m_view.WindowHeight() - m_nInitialHeight);
    }
}

void MainWindowController::OpenSingleChange(int row) {
    // A copy: the question and the dialog run the event loop, and replies may grow the list.
    const CameraRow source = m_rows[static_cast<size_t>(row)];
    const std::string mac = source.texts[kColumnMac];
    CameraSettings current;
    current.ipAddress = source.texts[kColumnIpAddress];
    current.subnetMask = source.texts[kColumnSubnetMask];
    current.gateway = source.texts[kColumnGateway];
    current.webPort = source.texts[kColumnWebPort];
    current.streamPort = source.texts[kColumnStreamPort];
    // The mode cell maps to 1 for Static and 2 for Dynamic, as CameraSettings uses them; the
    // write-back below maps them back the same way.
    if (source.texts[kColumnIpMode] == "Static") {
        current.mode = 1;
    } else if (source.texts[kColumnIpMode] == "Dynamic") {
        current.mode = 2;
    } else {
        m_prompt.Show("Invalid value.");
        return;
    }
    // The change carries the user id and password: where the address is in doubt, the user
    // decides first, as before a connect.
    if (!source.mark.empty() &&
        !m_dialogs.AskYesNo(discovery::DoubtQuestion(current.ipAddress, source.mark, "Change"))) {
        return;
    }
    std::optional<CameraSettings> changed = m_dialogs.ChangeOne(mac, current, ListedAddresses());
    // The modal dialog runs the event loop: write back only into the same camera's row.
    if (!changed || row >= static_cast<int>(m_rows.size()) ||
        m_rows[static_cast<size_t>(row)].texts[kColumnMac] != mac) {
        return;
    }
    CameraRow& target = m_rows[static_cast<size_t>(row)];
    target.texts[kColumnIpAddress] = changed->ipAddress;
    target.texts[kColumnSubnetMask] = changed->subnetMask;
    target.texts[kColumnGateway] = changed->gateway;
    target.texts[kColumnIpMode] = changed->mode == 1 ? "Static" : "Dynamic";
    target.texts[kColumnWebPort] = changed->webPort;
    target.texts[kColumnStreamPort] = changed->streamPort;
    m_view.RowsChanged(row, row);
    // The doubts were about the address the camera left; at the same address they stand.
    if (changed->ipAddress != current.ipAddress) {
        Readdressed(mac, changed->ipAddress);
    }
}

// Gives every row, the chosen camera's own row included, as its position, MAC and address, so a
// dialog can refuse a new address another listed camera already holds.
std::vector<ListedAddress> MainWindowController::ListedAddresses() const {
    std::vector<ListedAddress> listed;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        listed.push_back(ListedAddress{static_cast<int>(i), m_rows[i].texts[kColumnMac],
                                       m_rows[i].texts[kColumnIpAddress]});
    }
    return listed;
}

// A running search is stopped first, so the upload works on a list that no longer changes.
void MainWindowController::OnUpdate() {
    if (Searching()) {
        SearchStop();
    }
    platform::ConsoleLine("::SetBroadCaster\n");
    std::vector<CameraRow> checked;
    // Rows are copied so the upload dialog does not depend on m_rows while it runs.
    for (const CameraRow& row : m_rows)
        if (row.checked)
            checked.push_back(row);
    // An upload carries the user id and password to the listed address: never to one that
    // another host may have put there.
    for (const CameraRow& row : checked) {
        // The first marked row stops the whole upload with a prompt; no row is sent.
        if (!row.mark.empty()) {
            m_prompt.Show("The address of camera " + row.texts[kColumnMac] + " is in doubt " +
                          row.mark + ". Uncheck it, or find again on a trusted network.");
            return;
        }
    }
    // The total row count goes along with the checked rows.
    m_dialogs.Update(checked, static_cast<int>(m_rows.size()));
}

void MainWindowController::OnRowDoubleClick(int row) {
    // Double-clicking a row without a MAC does nothing.
    if (row < 0 || row >= static_cast<int>(m_rows.size()) ||
        m_rows[static_cast<size_t>(row)].texts[kColumnMac].empty()) {
        return;
    }
    if (Searching()) {
        SearchStop();
    }
    OpenSingleChange(row);
}

// Gives no popup for a row outside the list or one with no address; a popup whose address or port
// is not valid carries no web address.
std::optional<MainWindowController::Popup> MainWindowController::PopupFor(int row) const {
    if (row < 0 || row >= static_cast<int>(m_rows.size()) ||
        m_rows[static_cast<size_t>(row)].texts[kColumnIpAddress].empty()) {
        return std::nullopt;
    }
    const CameraRow& r = m_rows[static_cast<size_t>(row)];
    return Popup{CameraWebAddress(r.texts[kColumnIpAddress], r.texts[kColumnWebPort])};
}

void MainWindowController::OnOpenWebPage(int row) {
    std::optional<Popup> popup = PopupFor(row);
    if (popup && popup->webAddress) {
        m_urls.Open(*popup->webAddress);
    }
}

void MainWindowController::OnIpChange(int row) {
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return;
    }
    if (Searching()) {
        SearchStop();
    }
    OpenSingleChange(row);
}

void MainWindowController::OnColumnClick(int column) {
    // The index column, columns beyond the last, and a list of fewer than two rows are not sorted.
    if (column <= kColumnIndex || column >= kColumnCount || m_rows.size() <= 1) {
        return;
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // itemData records each row's position before the sort.
        m_rows[i].itemData = static_cast<int>(i);
    }
    // A column's first click sorts it ascending, whichever column was sorted before; the next
    // click on it reverses it.
    m_bSortAscending = column == m_nSortColumn ? !m_bSortAscending : true;
    m_nSortColumn = column;
    m_view.ShowSortIndicator(column, m_bSortAscending);
    m_view.RowsAboutToBeReset();
    const bool ascending = m_bSortAscending;
    // A stable sort keeps tied rows in their earlier order, so sorting by one column and then
    // another gives a nested order.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const CameraRow& a, const CameraRow& b) {
        int order = CompareCameraTexts(column, a.texts[static_cast<size_t>(column)],
                                       b.texts[static_cast<size_t>(column)]);
        return ascending ? order < 0 : order > 0;
    });
    // The index column is renumbered by the new position, so it always reads 1, 2, 3 from the top.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i].texts[kColumnIndex] = discovery::CameraRowNumber(static_cast<int>(i) + 1);
    }
    m_view.RowsReset();
}

void MainWindowController::OnUp() {
    // Shrinks only while the window stays at least as tall as it opened.
    if (m_view.WindowHeight() - kResizeStep >= m_nInitialHeight) {
        m_view.ResizeBy(-kResizeStep);
    }
}

void MainWindowController::OnDown() {
    // Grows only while the window still fits the screen height.
    if (m_view.WindowHeight() + kResizeStep <= m_view.ScreenHeight()) {
        m_view.ResizeBy(kResizeStep);
    }
}

void MainWindowController::SetCredentials(std::string userId, std::string password) {
    m_strUserID = std::move(userId);
    m_strUserPassword = std::move(password);
}

// Writes one cell after a change; the MAC cell itself and the columns after the stream port are
// refused.
void MainWindowController::WriteBack(int row, std::string_view mac, int column,
                                     const std::string& text) {
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || column <= kColumnMac ||
        column > kColumnStreamPort) {
        return;
    }
    CameraRow& target = m_rows[static_cast<size_t>(row)];
    // The row may have been sorted or cleared while the dialog was open: a row with another MAC is
    // left alone.
    if (target.texts[kColumnMac] != mac) {
        return;
    }
    // Checked before the cell is overwritten, since the old address is needed for the comparison.
    const bool moved = column == kColumnIpAddress && target.texts[kColumnIpAddress] != text;
    target.texts[static_cast<size_t>(column)] = text;
    m_view.RowsChanged(row, row);
    if (moved) {
        Readdressed(target.texts[kColumnMac], text);
    }
}

// The caption is kept as well as shown, since Searching reads it.
void MainWindowController::SetFindCaption(std::string caption) {
    m_findCaption = std::move(caption);
    m_view.ShowFindCaption(m_findCaption);
}

void MainWindowController::EnableListButtons(bool enabled) {
    m_listButtonsEnabled = enabled;
    m_view.EnableListButtons(enabled);
}

void MainWindowController::SetStatus(std::string text) {
    m_status = std::move(text);
    m_view.ShowStatus(m_status);
}

void MainWindowController::DeleteAllRows() {
    m_view.RowsAboutToBeReset();
    m_rows.clear();
    // The found table is cleared together with the rows, so a camera that answers again in the
    // next search counts as new, not as a duplicate.
    m_found.Clear();
    m_view.RowsReset();
}

}  // namespace finder
