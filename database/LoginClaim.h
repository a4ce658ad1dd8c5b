// The claim a program holds on the login it plays, so that one login and version is played by
// one program at a time, on one file or across the seats of a server.
#pragma once

#include <string>

// What a claim came to. Refused names the seat that plays the login right now.
struct LoginClaim {
  enum class Outcome {
    Claimed, // this program holds the login until it ends or releases it
    Refused, // another program holds it; `seat` names where
    Failed,  // the server could not be asked; `seat` holds its message
  };
  Outcome outcome = Outcome::Claimed;
  std::string seat; // the holder's seat name (empty when it could not be read), or the failure
};

// Takes the claim on `login` and `version` (compared without letter case) for this program,
// letting go of any claim it held before. The claim lives as long as this process or, on a
// server, its connection: a seat that dies or is switched off leaves the login free for another
// seat to resume. A claim that cannot be taken for want of a writable folder beside the file is
// taken as given: such a folder cannot hold the participant's rows either, and the database's
// own failures then speak. The claim is taken before the register is read, so that two programs
// starting one new login cannot both register it.
[[nodiscard]] LoginClaim ClaimLogin(const std::string &login, const std::string &version);

// Lets go of the claim this program holds (a login that was not played after all); nothing
// when it holds none.
void ReleaseLoginClaim();

// Who holds a claim on a login of the database file at `path` now (another program's run), for
// a tool that must not change the file under a run: "the seat NAME", "a seat" when the holder
// wrote no name, or empty when nobody does. Only for files; a server's claims are its sessions'.
std::string ClaimHeldOnFile(const std::string &path);

// The text the person sees when a claim was refused.
std::string LoginInUseMessage(const std::string &login, const LoginClaim &claim);
