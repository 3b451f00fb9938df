#pragma once
// The update and reboot dialog's rules, without a window: board kinds, the checks before an
// update, each row's status and progress from its worker, and when the update is over.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace finder {

// The file kind a board takes from its type text: 0 (any) for a type not listed.
int BoardFileKind(std::string_view boardType);

// Why a board of this kind cannot take the file, for its row; nothing when it can. A board of
// kind 0 takes any file. An older board's row names the file's kind, a newer board's ('dat')
// the kind it takes.
std::optional<std::string> KindRefusal(int boardKind, int fileKind);

// The box for a first file whose kind no board takes.
std::string UnknownFileKindText(std::string_view fileName);

// Two rows with one address, checked or not, would send two cameras' files to one of them.
bool HasDuplicateAddress(const std::vector<std::string>& addresses);

// The row text for an error code of a worker.
std::string ErrorRowText(int error, int wsaError);

// The row's status for the worker's state and file; nothing leaves the row as it is.
std::optional<std::string> UpdateRowStatus(int state, int fileIndex, int error, int wsaError);

// Whether a worker's update has ended: every end state, a failed camera's too, so that the
// dialog does not wait out its whole time for it.
bool UpdateEnded(int state);

// 0..100 for the row's bar: the bytes sent of all its bodies, and 100 once every body is done.
int UpdatePercent(int state, size_t bytesSent, size_t bytesTotal);

// The addresses the Add dialog's range names: start a.b.c.d to last; only d when last is not
// 1..254; none when last is below d or the start is no address.
std::vector<std::string> AddressRange(std::string_view start, std::string_view last);

}  // namespace finder
