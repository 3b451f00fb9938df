/*
 * Runs the session list dialog through the view, dialog and store interfaces it is given. m_items
 * mirrors the store's sessions as tree items that are looked up by name. kRootItem is the parent
 * and is never in m_items. Connect, quick connect and finder connect fill m_result and set
 * m_bResult before ending the dialog. The camera finder goes OnFind, then broadcast and timer,
 * then OnReceive*, then TakeFindReply, then EndSearch. Rows go into m_found and m_rows in the same
 * order, so one row index serves both. OnDestroy tears the finder down once, whether the dialog or
 * the destructor calls it first.
 */
#include "viewer/core/session_list_controller.h"

#include <algorithm>
#include <cstdio>

#include "discovery/broadcast_messages.h"
#include "discovery/camera_texts.h"
#include "discovery/port_holders.h"
#include "platform/trace/notepad_trace.h"

namespace viewer {
namespace {

// Example: name "Door" and host "cam1" give "Door (cam1)". Properties compares against this to
// tell whether the tree text needs changing.
std::string ItemTextFor(const std::string& name, const std::string& host) {
    return name + " (" + host + ")";
}

// The five values a connection needs, all there.
bool HasConnectValues(const ConnectValues& v) {
    // The session name is not among the five. Callers that store a session check it separately.
    return !v.ip.empty() && !v.port.empty() && !v.user.empty() && !v.password.empty() &&
           !v.stream.empty();
}

// Names the values both windows changed; a password's are never shown.
std::string ConflictQuestion(const SessionConflict& conflict) {
    std::string text = "The session \"" + conflict.name +
                       "\" was changed in another window since it was shown here, and both "
                       "changed:";
    for (const SessionField field : conflict.fields) {
        text += "\n  ";
        text += SessionFieldKey(field);
        auto both = [&](const std::string& mine, const std::string& theirs) {
            text += ": yours \"" + mine + "\", the other window's \"" + theirs + "\"";
        };
        switch (field) {
            case SessionField::kHost:
                both(conflict.mine.host, conflict.theirs.host);
                break;
            case SessionField::kUser:
                both(conflict.mine.user, conflict.theirs.user);
                break;
            case SessionField::kOption:
                both(conflict.mine.option, conflict.theirs.option);
                break;
            case SessionField::kProtocol:
                both(std::to_string(conflict.mine.protocol),
                     std::to_string(conflict.theirs.protocol));
                break;
            case SessionField::kPort:
                both(std::to_string(conflict.mine.port), std::to_string(conflict.theirs.port));
                break;
            case SessionField::kPassword:
                // A password conflict lists only its key, with no values.
                break;
        }
    }
    text +=
        "\nKeep yours, or take the other window's? Values only one side changed are kept "
        "either way.";
    return text;
}

void TraceConnectValues(const char* prefix, const ConnectValues& v) {
    platform::NotepadTrace("%sip address : %s\n", prefix, v.ip.c_str());
    platform::NotepadTrace("%sport : %s\n", prefix, v.port.c_str());
    platform::NotepadTrace("%sidx : %s\n", prefix, v.stream.c_str());
    // The password is left out of the trace.
    platform::NotepadTrace("%sid : %s\n", prefix, v.user.c_str());
}

}  // namespace

SessionListController::SessionListController(SessionListView& view, SessionListDialogs& dialogs,
                                             CSessionStore& store,
                                             discovery::CBroadCaster& broadCaster,
                                             platform::TimerService& timers,
                                             SessionListTiming timing)
    : m_view(view),
      m_dialogs(dialogs),
      m_store(store),
      m_broadCaster(broadCaster),
      m_timers(timers),
      m_timing(timing),
      m_found(timing.found) {}

SessionListController::~SessionListController() {
    OnDestroy();
}

void SessionListController::OnInitDialog() {
    m_view.SetCaption("Sessions");
    // Load must come before Count and At are read.
    m_store.Load();
    m_view.InsertItem(kRootItem, -1, "Sessions");
    // The last inserted item ends up selected, or the root when the store is empty.
    m_selected = kRootItem;
    for (int i = 0; i < m_store.Count(); ++i) {
        const _SESSION_INFO* session = m_store.At(i);
        m_selected = InsertSessionItem(session->name, session->host);
    }
    m_view.SelectItem(m_selected);
    m_view.ExpandRoot();
    SetStatus("");
    // What the store could not read is skipped, not lost; the user learns which files it was.
    if (!m_store.Problems().empty()) {
        std::string text = "Some stored sessions could not be read:";
        for (const std::string& problem : m_store.Problems()) {
            text += "\n" + problem;
        }
        m_dialogs.ShowMessage(text);
    }
}

void SessionListController::OnDestroy() {
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    // The receive handle is cleared before the receiver stops, so the broadcaster is left holding
    // no pointer to this controller.
    m_broadCaster.SetReceiveHandle(nullptr);
    m_timers.Kill(kFindTimer);
    m_searching = false;
    m_broadCaster.StopReceiver();
}

std::string SessionListController::ItemText(int item) const {
    // The root has fixed text. An id not in m_items gives an empty string.
    if (item == kRootItem) {
        return "Sessions";
    }
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [item](const Item& i) { return i.id == item; });
    return it == m_items.end() ? std::string() : it->text;
}

int SessionListController::InsertSessionItem(const std::string& name, const std::string& host) {
    // Ids only grow and are never reused, so an id kept across a removal cannot match a newer
    // item.
    const int id = m_nextItem++;
    m_items.push_back(Item{id, name, ItemTextFor(name, host)});
    m_view.InsertItem(id, kRootItem, m_items.back().text);
    return id;
}

void SessionListController::RemoveTreeItem(int item) {
    std::erase_if(m_items, [item](const Item& i) { return i.id == item; });
    m_view.RemoveItem(item);
    // With the root selected, SelectedName yields nothing, so Connect, Delete and Properties do
    // nothing.
    if (m_selected == item) {
        m_selected = kRootItem;
    }
}

std::optional<std::string> SessionListController::SelectedName() const {
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [this](const Item& i) { return i.id == m_selected; });
    if (it == m_items.end()) {
        return std::nullopt;
    }
    return it->name;
}

void SessionListController::OnConnect() {
    const auto name = SelectedName();
    if (!name) {
        return;
    }
    // The store is looked up by name each time, since item ids mean nothing to it.
    const _SESSION_INFO* session = m_store.FindByName(*name);
    if (session == nullptr) {
        platform::NotepadTrace("ERROR: GetSession(\"%s\")\n", name->c_str());
        return;
    }
    // The port is stored as an int and handed on as decimal text.
    m_result = SessionResult{session->host,    std::to_string(session->port),
                             session->user,    session->password,
                             session->option,  session->name,
                             session->protocol};
    m_bResult = 1;
    m_view.EndDialog(true);
}

void SessionListController::OnDelete() {
    const auto name = SelectedName();
    if (!name) {
        return;
    }
    // The item is captured before the modal question, which may take a while to answer.
    const int item = m_selected;
    if (!m_dialogs.AskYesNo(ItemText(item) +
                            " :\r\nAre you sure you want to delete this session?")) {
        return;
    }
    _SESSION_INFO session;
    // Only the name is set. That is all Delete is given to find the session.
    session.name = *name;
    if (m_store.Delete(&session)) {
        RemoveTreeItem(item);
        // This also drops any other item whose name the store no longer finds, so the tree matches
        // the store.
        DropItemsGoneFromStore();
    } else {
        platform::NotepadTrace("ERROR: DeleteSession(\"%s\")\n", name->c_str());
    }
}

void SessionListController::OnProperties() {
    const auto name = SelectedName();
    if (!name) {
        return;
    }
    const int item = m_selected;
    _SESSION_INFO* session = m_store.FindByName(*name);
    if (session == nullptr) {
        platform::NotepadTrace("ERROR: GetSession(\"%s\")\n", name->c_str());
        return;
    }
    const ConnectValues preset{session->host,   std::to_string(session->port),
                               session->user,   session->password,
                               session->option, session->name};
    const auto values = m_dialogs.RunConnectDialog(ConnectMode::kProperties, preset, false);
    if (!values) {
        return;
    }
    // The store's own record stays untouched until Update accepts the copy.
    _SESSION_INFO changed = *session;
    auto take = [](std::string& stored, const std::string& value) {
        if (stored != value) {
            platform::NotepadTrace("%s -> %s\n", stored.c_str(), value.c_str());
            stored = value;
        }
    };
    take(changed.host, values->ip);
    take(changed.user, values->user);
    // That it changed, never what it was or became.
    if (changed.password != values->password) {
        platform::NotepadTrace("password changed\n");
        changed.password = values->password;
    }
    take(changed.option, values->stream);
    // Read through DecimalValue, so "0554" against a stored 554 counts as unchanged. The protocol
    // is not edited here.
    if (const int port = DecimalValue(values->port); port != changed.port) {
        platform::NotepadTrace("%d -> %d\n", changed.port, port);
        changed.port = port;
    }
    // When nothing changed, nothing is written and no conflict can be raised.
    if (changed == *session) {
        return;
    }
    const auto choose = [this](const SessionConflict& conflict) {
        // The store calls this with a conflict, and the user's answer decides which version is
        // kept.
        return m_dialogs.ChooseVersion(ConflictQuestion(conflict));
    };
    // The list keeps what the file holds: a change that could not be saved is not shown as made.
    if (!m_store.Update(&changed, choose)) {
        m_dialogs.ShowMessage("The session \"" + changed.name +
                              "\" could not be saved: " + m_store.LastError());
        DropItemsGoneFromStore();
        return;
    }
    // What was saved may hold another window's changes too.
    if (const _SESSION_INFO* saved = m_store.FindByName(changed.name)) {
        for (Item& i : m_items) {
            // The text is rebuilt from the saved record, so a host changed in another window shows
            // as well.
            if (i.id == item && i.text != ItemTextFor(saved->name, saved->host)) {
                i.text = ItemTextFor(saved->name, saved->host);
                m_view.SetItemText(item, i.text);
            }
        }
    }
}

void SessionListController::DropItemsGoneFromStore() {
    // Ids are collected first because RemoveTreeItem erases from m_items, which the loop is
    // walking.
    std::vector<int> gone;
    for (const Item& i : m_items) {
        if (m_store.FindByName(i.name) == nullptr) {
            gone.push_back(i.id);
        }
    }
    for (const int item : gone) {
        RemoveTreeItem(item);
    }
}

bool SessionListController::AddSession(const ConnectValues& values) {
    // A new session gets protocol 0, and its port is parsed with DecimalValue.
    const _SESSION_INFO session{values.name,
                                values.ip,
                                values.user,
                                values.password,
                                values.stream,
                                0,
                                DecimalValue(values.port)};
    if (!m_store.Add(&session)) {
        m_dialogs.ShowMessage("The session \"" + values.name +
                              "\" could not be added: " + m_store.LastError());
        return false;
    }
    // Items whose sessions disappeared are dropped before the new one is inserted and selected.
    DropItemsGoneFromStore();
    const int item = InsertSessionItem(values.name, values.ip);
    m_selected = item;
    m_view.SelectItem(item);
    return true;
}

void SessionListController::AddUntilTakenOrCancelled(ConnectMode mode, ConnectValues values) {
    // Each refused add has already shown why. The dialog reopens with the refused values, and the
    // loop ends on cancel, incomplete values or an empty name.
    while (!AddSession(values)) {
        auto again = m_dialogs.RunConnectDialog(mode, values, true);
        if (!again || !HasConnectValues(*again) || again->name.empty()) {
            return;
        }
        values = std::move(*again);
    }
}

void SessionListController::OnNewSession() {
    const auto values = m_dialogs.RunConnectDialog(ConnectMode::kNew, ConnectValues{}, false);
    if (values && HasConnectValues(*values) && !values->name.empty()) {
        AddUntilTakenOrCancelled(ConnectMode::kNew, *values);
        return;
    }
    m_view.FocusTree();
}

void SessionListController::TakeResult(const ConnectValues& values) {
    // The port stays as typed and the protocol is 0. Nothing is stored.
    m_result = SessionResult{
        values.ip, values.port, values.user, values.password, values.stream, values.name, 0};
    m_bResult = 1;
    m_view.EndDialog(true);
}

void SessionListController::OnQuickConnect() {
    const auto values = m_dialogs.RunConnectDialog(ConnectMode::kQuick, ConnectValues{}, false);
    if (values && HasConnectValues(*values)) {
        TakeResult(*values);
        return;
    }
    // Incomplete values end nothing. They are only traced, and the list stays open.
    if (values) {
        TraceConnectValues("@ ", *values);
    }
}

void SessionListController::OnClose() {
    m_bResult = 0;
    m_view.EndDialog(false);
}

void SessionListController::SetStatus(std::string text) {
    m_status = std::move(text);
    m_view.SetStatus(m_status);
}

void SessionListController::SetFindText(std::string text) {
    m_findText = std::move(text);
    m_view.SetFindText(m_findText);
}

void SessionListController::OnFind() {
    // The one button starts and stops a search, and its text says which it will do.
    if (m_findText == "Stop") {
        EndSearch();
        return;
    }
    SetStatus("Preparing.");
    platform::NotepadTrace("[Find Camera]\n");
    // Clears the previous search's rows, table and row count, so numbering starts again at 1.
    m_rows.clear();
    m_found.Clear();
    m_view.ClearFinderRows();
    m_nRowCount = 0;
    // "arp -d" is left out: Linux revalidates neighbour entries itself, and a flush needs root.
    SetFindText("Stop");
    m_broadCaster.SetReceiveHandle(this);
    if (!m_broadCaster.IsRunning()) {
        // Returns once the sockets are open (or a bounded wait passed), so no reply is missed.
        m_broadCaster.StartReceiver();
    }
    const auto request = discovery::FindRequest{std::string(discovery::kAllCameras)}.Build();
    m_portWarning.clear();
    // If the request cannot be built or sent, the receiver and button are restored and the timer
    // never starts.
    if (!request || m_broadCaster.BroadCast(*request) < 0) {
        m_broadCaster.SetReceiveHandle(nullptr);
        m_broadCaster.StopReceiver();
        SetFindText("Find");
        SetStatus("");
        return;
    }
    NotePortShared();
    platform::NotepadTrace("SetTimer(1, 1000)\n");
    // The countdown starts at kFindSeconds, and each timer tick takes one second off.
    m_nSecondsLeft = kFindSeconds;
    m_searching = true;
    m_timers.Start(kFindTimer, m_timing.findTickMs, [this] { OnFindTimer(); });
    m_bDone = false;
}

void SessionListController::NotePortShared() {
    discovery::KeepPortWarning(m_portWarning, m_broadCaster.PortSharedWarning());
}

void SessionListController::OnFindTimer() {
    NotePortShared();
    char text[64];
    std::snprintf(text, sizeof text, "Please wait ... %2d sec", m_nSecondsLeft);
    SetStatus(text);
    // Only the first tick brings the status into view.
    if (m_nSecondsLeft == kFindSeconds) {
        m_view.ShowStatus();
    }
    // The tick that finds 0 left ends the search, so N seconds take N + 1 ticks. The decrement
    // after it does nothing, since the timer is killed and OnFind resets the count.
    if (m_nSecondsLeft == 0) {
        EndSearch();
    }
    --m_nSecondsLeft;
}

void SessionListController::EndSearch() {
    NotePortShared();
    // The port is held only while answers are awaited: Sevrano on this computer gets its own
    // answers while this dialog stays open.
    m_broadCaster.SetReceiveHandle(nullptr);
    m_broadCaster.StopReceiver();
    m_timers.Kill(kFindTimer);
    m_searching = false;
    // The port warning was noted just above, so the closing line includes any found during the
    // last moments.
    SetStatus(m_found.EndOfSearchLine(m_portWarning));
    SetFindText("Find");
    m_bDone = true;
}

void SessionListController::OnReceiveData(std::span<const uint8_t> datagram) {
    TakeFindReply(datagram, std::nullopt);
}

void SessionListController::OnReceiveFrom(std::span<const uint8_t> datagram, in_addr source) {
    TakeFindReply(datagram, source);
}

std::string SessionListController::FinderRowMark(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= m_found.Size()) {
        return {};
    }
    return discovery::FoundCameraMark(m_found.Cameras()[static_cast<size_t>(row)]);
}

void SessionListController::TakeFindReply(std::span<const uint8_t> datagram,
                                          std::optional<in_addr> source) {
    // Replies that arrive after EndSearch or OnDestroy are dropped.
    if (!m_searching) {
        return;
    }
    // These bytes are read only to check and trace them. A datagram too short to hold them reads
    // them as 0.
    const uint8_t command = datagram.size() > 2 ? datagram[2] : 0;
    const uint8_t sub = datagram.size() > 3 ? datagram[3] : 0;
    const auto reply = discovery::FindReply::Parse(datagram);
    // Anything that is not exactly a find reply of full length is refused before the table sees
    // it.
    if (command != discovery::kCommandFind || sub != discovery::kSubFind ||
        datagram.size() != discovery::FindReply::kLength || !reply) {
        platform::NotepadTrace("[Warning]: Invalid Message. (%02X,%02X,%d)\n", command, sub,
                               static_cast<int>(datagram.size()));
        return;
    }
    // A later answer for a listed MAC is never dropped unseen: one naming or coming from another
    // address marks the row, whichever came first.
    const auto found = m_found.Add(*reply, source);
    using Outcome = discovery::FoundCameraTable::Outcome;
    if (found.outcome == Outcome::kOverflow) {
        // No row is added and nothing is marked.
        return;
    }
    // Another camera's answer naming the same address marks its row too; the rows are the
    // table's, in its order.
    for (size_t other : found.remarked) {
        m_view.MarkFinderRow(static_cast<int>(other), FinderRowMark(static_cast<int>(other)));
    }
    if (found.outcome == Outcome::kDuplicate) {
        platform::NotepadTrace("Duplicate MAC : %s\n",
                               discovery::CameraListText(reply->mac).c_str());
        return;
    }
    // The table's row index is also the index into m_rows and into the view, since all three are
    // appended together.
    const int at = static_cast<int>(found.row);
    if (found.outcome == Outcome::kMarked) {
        m_view.MarkFinderRow(at, FinderRowMark(at));
        return;
    }
    FinderRow row;
    // The number is incremented first, so the first new row is numbered 1. Duplicates and marked
    // rows do not advance it.
    row[kFinderIndex] = discovery::CameraRowNumber(++m_nRowCount);
    row[kFinderMac] = reply->mac;
    row[kFinderIp] = discovery::CameraListText(reply->ipAddress);
    row[kFinderPort] = std::to_string(reply->streamPort);
    m_rows.push_back(row);
    m_view.AppendFinderRow(row);
    // A new row may need a mark at once, for example when another camera already named its
    // address.
    if (const std::string mark = FinderRowMark(at); !mark.empty()) {
        m_view.MarkFinderRow(at, mark);
    }
}

void SessionListController::OnFinderDoubleClick(int row) {
    // An index outside m_rows, such as a click below the last row, is only traced.
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) {
        platform::NotepadTrace("pNMIA is null\n");
        return;
    }
    const FinderRow found = m_rows[static_cast<size_t>(row)];
    if (found[kFinderMac].empty()) {
        platform::NotepadTrace("empty\n");
        return;
    }
    // A running search is stopped before the connection dialog opens.
    if (m_searching) {
        EndSearch();
    }
    platform::NotepadTrace("ip = %s\n", found[kFinderIp].c_str());
    platform::NotepadTrace("port = %s\n", found[kFinderPort].c_str());
    ConnectFromFinder(row);
}

void SessionListController::OnFinderContextMenu(int row) {
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size() ||
        m_rows[static_cast<size_t>(row)][kFinderIp].empty()) {
        platform::NotepadTrace("empty\n");
        return;
    }
    if (m_searching) {
        EndSearch();
    }
    switch (m_dialogs.ShowFinderMenu()) {
        case SessionListDialogs::FinderChoice::kAdd:
            platform::NotepadTrace("ID_LISTPOPUP_ADD \n");
            AddFromFinder(row);
            break;
        case SessionListDialogs::FinderChoice::kConnect:
            platform::NotepadTrace("ID_LISTPOPUP_CONNECT \n");
            ConnectFromFinder(row);
            break;
        case SessionListDialogs::FinderChoice::kNone:
            break;
    }
}

ConnectValues SessionListController::FinderPreset(int row) const {
    // Callers have already checked row against m_rows. Only the address and port are preset.
    const FinderRow& found = m_rows[static_cast<size_t>(row)];
    ConnectValues preset;
    preset.ip = found[kFinderIp];
    preset.port = found[kFinderPort];
    return preset;
}

bool SessionListController::UseFinderRow(int row, std::string_view action) {
    // The password typed next goes to this address, at once or when the session is used: where
    // another host may have put it, the user decides first.
    const std::string mark = FinderRowMark(row);
    // A row without a mark goes ahead without asking.
    return mark.empty() || m_dialogs.AskYesNo(discovery::DoubtQuestion(
                               m_rows[static_cast<size_t>(row)][kFinderIp], mark, action));
}

void SessionListController::ConnectFromFinder(int row) {
    if (!UseFinderRow(row, "Connect")) {
        return;
    }
    const auto values = m_dialogs.RunConnectDialog(ConnectMode::kConnect, FinderPreset(row), false);
    if (!values) {
        return;
    }
    if (!HasConnectValues(*values)) {
        platform::NotepadTrace("name : %s\n", values->name.c_str());
        TraceConnectValues("", *values);
        return;
    }
    platform::NotepadTrace("CONNECT @@@\n");
    TakeResult(*values);
}

void SessionListController::AddFromFinder(int row) {
    if (!UseFinderRow(row, "Add")) {
        return;
    }
    const auto values = m_dialogs.RunConnectDialog(ConnectMode::kAdd, FinderPreset(row), false);
    if (!values) {
        return;
    }
    if (!HasConnectValues(*values)) {
        platform::NotepadTrace("name : %s\n", values->name.c_str());
        TraceConnectValues("", *values);
        return;
    }
    // Unlike Connect, Add needs a session name to store the session under.
    if (values->name.empty()) {
        platform::NotepadTrace("session name is nothing.\n");
        return;
    }
    AddUntilTakenOrCancelled(ConnectMode::kAdd, *values);
}

}  // namespace viewer
