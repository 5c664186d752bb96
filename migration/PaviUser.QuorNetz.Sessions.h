#pragma once
// The network user registry of an installation (tmp/NET40.dat) and the liveness of its sessions.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "migration/PaviUser.QuorNetz.Types.h"

namespace quor {

class tObjectFCB;
class TCompany;

// The registry file object (record size 367, read-only); null until CreateNetFile.
tObjectFCB* NetFile();
void CreateNetFile();
void ReleaseNetFile();

// Points the registry object at directory/NET40.dat; answers whether it could be opened.
bool ReinitNetfile(const std::string& directory);

// The session's activity file, or with probe its probe file beside it.
std::string TickFileName(const tNetz& entry, bool probe);

// A session is alive when its activity file was written less than 3 minutes before a probe file
// written now. No activity file: dead; no probe file possible: alive. An activity file (or its
// folder) that this user cannot look at leaves the session unknown, which counts as alive.
enum class TSessionLife { Dead, Alive, Unknown };
TSessionLife SessionLife(const tNetz& entry);
bool IsSessionAlive(const tNetz& entry);

struct TNetzSession {
    tNetz Entry;
    const TCompany* Company = nullptr;
};

// Appends every registry entry in file order; a missing registry adds nothing. False when the
// registry is there but could not be opened (reported by the object while its reports are on).
bool ReadSessions(std::vector<TNetzSession>& list, const TCompany* company = nullptr);
// unread, when given, receives each registry that was there but could not be read.
std::vector<TNetzSession> ReadAllSessions(const TCompany* company, std::vector<std::string>* unread = nullptr);

// The sign-in name of the user with that number from the user master file; "" when none.
std::string GetUserNameOfNumber(int16_t userNr);

// Names of the live sessions other than the own one (" (" + stammpfad + ")" appended with
// withPath); none when no session is active. A registry that is there but cannot be read stands
// in the list by its path: who works there is unknown; so does the activity file of a session
// whose life this user cannot tell.
std::optional<std::vector<std::string>> CollectActiveUserNames(int minStatus, bool withPath);

}  // namespace quor
