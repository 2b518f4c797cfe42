/*
 * Asks logind over D-Bus for an inhibitor lock and keeps the descriptor it answers with. take()
 * opens a bus, calls Inhibit, reads the descriptor from the reply and duplicates it. Bus, reply
 * and error are released when take() returns; the duplicate alone carries the hold from then on.
 * Each failure goes through note() and yields an inactive object, so callers have no error to
 * handle.
 */
#include "platform/system/SleepInhibitor.hpp"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include <systemd/sd-bus.h>

#include "platform/base/UniqueHandle.hpp"

namespace varnox::platform {
namespace {

using Bus = UniqueHandle<sd_bus, sd_bus_flush_close_unref>;
using Message = UniqueHandle<sd_bus_message, sd_bus_message_unref>;

// Frees whatever the call stored in the error on every way out of take().
struct BusError {
  sd_bus_error error{};  // what SD_BUS_ERROR_NULL spells as a C compound literal
  ~BusError() { sd_bus_error_free(&error); }
};

void note(const char* what, int result, const sd_bus_error* error = nullptr) {
  // sd-bus results are negative errno values, hence the sign change; the bus's own message is
  // preferred when there is one.
  const char* detail = error != nullptr && sd_bus_error_is_set(error) ? error->message : std::strerror(-result);
  // Hosting goes on without the hold; what the user loses is only that the
  // computer may sleep in the middle of a session.
  std::fprintf(stderr,
               "varnox: hosting works, but this computer may go to sleep during a session: logind could not be "
               "asked to hold sleep off (%s: %s)\n",
               what, detail);
}

// On success the caller owns the connection put in `out`.
int openBus(const std::string& address, sd_bus** out) {
  if (address.empty()) return sd_bus_open_system(out);
  sd_bus* bus = nullptr;
  int result = sd_bus_new(&bus);
  if (result < 0) return result;
  // Drops the half-configured connection on the early returns below; release() hands it over once
  // it has started.
  Bus owned(bus);
  if ((result = sd_bus_set_address(bus, address.c_str())) < 0) return result;
  if ((result = sd_bus_set_bus_client(bus, 1)) < 0) return result;
  if ((result = sd_bus_start(bus)) < 0) return result;
  *out = owned.release();
  return 0;
}

}  // namespace

SleepInhibitor SleepInhibitor::take(std::string_view who, std::string_view why, const std::string& busAddress) {
  sd_bus* rawBus = nullptr;
  if (int result = openBus(busAddress, &rawBus); result < 0) {
    note("no system bus", result);
    return {};
  }
  Bus bus(rawBus);
  BusError error;
  sd_bus_message* rawReply = nullptr;
  // A string_view need not end in a null, which the bus call requires.
  const std::string whoText(who);
  const std::string whyText(why);
  int result = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "Inhibit", &error.error, &rawReply, "ssss", "sleep",
                                  whoText.c_str(), whyText.c_str(), "block");
  if (result < 0) {
    note("logind refused", result, &error.error);
    return {};
  }
  Message reply(rawReply);
  // Borrowed from the reply, so it must be duplicated while `reply` is alive. The copy is numbered
  // 3 or higher, clear of the standard streams, and closes on exec.
  int lent = -1;
  if ((result = sd_bus_message_read(reply.get(), "h", &lent)) < 0) {
    note("unreadable reply", result);
    return {};
  }
  // The reply keeps its own descriptor and closes it when freed.
  UniqueFd lock(::fcntl(lent, F_DUPFD_CLOEXEC, 3));
  if (!lock) note("no descriptor left", -errno);
  return SleepInhibitor(std::move(lock));
}

}  // namespace varnox::platform
