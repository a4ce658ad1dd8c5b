// Another program holding the claim on a login: a child process that claims it at a seat of its
// own and keeps it until the test kills it, the way a seat's program dies.
#pragma once

#include "database/LoginClaim.h"
#include "database/modDatabase.h"

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

class ClaimHolder {
public:
  // Claims `login` and `version` in a child process at `seat`, on the database this process is
  // configured for; returns once the child holds the claim (`holds()` tells whether it got it).
  // This process must hold no claim meanwhile: the child lets go of an inherited one, and on a
  // server that would end the parent's session.
  ClaimHolder(const std::string &login, const std::string &version, const std::string &seat) {
    ReleaseLoginClaim();
    int ready[2];
    if (::pipe(ready) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      SetSeatName(seat);
      const char got = ClaimLogin(login, version).outcome == LoginClaim::Outcome::Claimed;
      (void)!::write(ready[1], &got, 1);
      for (;;)
        ::pause();
    }
    ::close(ready[1]);
    char got = 0;
    holds_ = pid_ > 0 && ::read(ready[0], &got, 1) == 1 && got;
    ::close(ready[0]);
  }
  ~ClaimHolder() { kill(); }
  ClaimHolder(const ClaimHolder &) = delete;
  ClaimHolder &operator=(const ClaimHolder &) = delete;

  bool holds() const { return holds_; }
  // Kills the child without a chance to let go of anything.
  void kill() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  bool holds_ = false;
};

} // namespace testing_support
