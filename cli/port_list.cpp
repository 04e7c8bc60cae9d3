// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/port_list.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "link/port/rfc2217_backend.h"

namespace zz::cli {
namespace {

namespace fs = std::filesystem;

// Turns each port name as typed into a RunPort, or into a message saying what is wrong with it.
// ResolvePort splits off an "@N" variant, sends the rest through the port map, splits the result
// again, and then checks it as a simulated board, a network port or a device path. DistinctPorts
// afterwards compares the resolved ports in pairs, so it depends on the canonical names that
// ResolvePort filled in. Variant 0 means "none stated" throughout.
constexpr int kFirstVariant = 1;
constexpr int kLastVariant = 10;
constexpr const char* kSimScheme = "sim:";

// `most` bounds the length so that the callers can pass the text to std::stoi or std::stoll
// without overflow. Empty text is not a number.
bool AllDigits(const std::string& s, std::size_t most) {
  if (s.empty() || s.size() > most) return false;
  for (const char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// "NAME@N": the name and N; a name without such a suffix as it is (variant 0).
struct Suffixed {
  std::string name;
  int variant = 0;
};
Expected<Suffixed> SplitVariant(const std::string& text) {
  const std::size_t at = text.rfind('@');
  // Only one to three digits after the last "@" count as a variant; anything else belongs to the
  // name. "/dev/x@1f" stays whole with variant 0, "/dev/x@2" is split, and "/dev/x@11" is refused
  // below.
  if (at == std::string::npos || !AllDigits(text.substr(at + 1), 3)) return Suffixed{text, 0};
  const int variant = std::stoi(text.substr(at + 1));
  if (variant < kFirstVariant || variant > kLastVariant) {
    return Unexpected("\"" + text + "\": @" + text.substr(at + 1) + " is no variant (the variants are 1 to 10)");
  }
  if (at == 0) return Unexpected("\"" + text + "\": a variant and no port");
  return Suffixed{text.substr(0, at), variant};
}

// "COM<digits>" or "\\.\COM<digits>", any case.
bool LooksLikeCom(const std::string& name) {
  std::string s = name.starts_with("\\\\.\\") ? name.substr(4) : name;
  // Guarantees the three letters read below and at least one character after them.
  if (s.size() < 4) return false;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(s[static_cast<std::size_t>(i)])) != "COM"[i]) return false;
  }
  return AllDigits(s.substr(3), 8);
}

// The variant of "sim:N" or "sim:N#K" (K 1 to 999), or 0 for another form.
int SimVariant(const std::string& target) {
  // `target` must start with "sim:", which the caller has checked. "sim:9#2" gives n "9" and k
  // "2", so 9; "sim:11" and "sim:9#0" give 0.
  const std::string rest = target.substr(std::string(kSimScheme).size());
  const std::size_t hash = rest.find('#');
  const std::string n = rest.substr(0, hash);
  if (!AllDigits(n, 2)) return 0;
  if (hash != std::string::npos) {
    const std::string k = rest.substr(hash + 1);
    if (!AllDigits(k, 3) || std::stoi(k) < 1) return 0;
  }
  const int variant = std::stoi(n);
  return variant >= kFirstVariant && variant <= kLastVariant ? variant : 0;
}

#ifdef ZZ_HAVE_RFC2217
// What is wrong with the network port name `target` (one
// ParseRfc2217Name refuses), told more closely where it can be.
std::string NetworkNameFault(const std::string& target, const std::string& refusal) {
  const std::string rest = target.substr(std::string(kRfc2217Scheme).size());
  const std::size_t colon = rest.rfind(':');
  if (rest.empty()) return "no HOST:PORT after " + std::string(kRfc2217Scheme);
  // The tests run from the coarsest fault to the finest, and each relies on the ones before it:
  // from here on there is a colon with text after it.
  if (colon == std::string::npos || colon + 1 == rest.size()) return "no TCP port after the host (rfc2217://HOST:PORT)";
  if (colon == 0) return "no host before the TCP port (rfc2217://HOST:PORT)";
  const std::string tcp = rest.substr(colon + 1);
  if (!AllDigits(tcp, 12)) return "the TCP port \"" + tcp + "\" is not a number";
  const long long n = std::stoll(tcp);
  if (n < 1 || n > 65535) return "the TCP port " + tcp + " lies outside 1 to 65535";
  // Host and TCP port look well formed, so the fault is one only the parser knows, and its own
  // words are passed on.
  return refusal;
}
#endif

}  // namespace

Expected<RunPort> ResolvePort(const std::string& given, const PortMap& map, int variant, bool variant_given) {
  // Puts the port as it was typed in front of each reason, so that with several --port options the
  // user sees which one is meant.
  const auto refuse = [&](const std::string& why) { return Unexpected("--port " + given + ": " + why); };
  if (given.empty()) return Unexpected(std::string("--port \"\": an empty name names no port"));
  const Expected<Suffixed> split = SplitVariant(given);
  if (!split) return Unexpected("--port " + split.error());
  RunPort port;
  port.given = given;
  port.name = split->name;
  // Has the form of a COM name but no valid number, like COM300. Without this test it would go on
  // and be taken for a device path.
  if (LooksLikeCom(port.name) && ComNumber(port.name) == 0) return refuse("no such port (COM1 to COM255)");
  // A port map entry may carry the variant too ("COM3=/dev/ttyUSB0@2").
  const Expected<Suffixed> mapped = SplitVariant(map.Resolve(port.name));
  if (!mapped) return refuse("the port map gives " + mapped.error());
  port.target = mapped->name;
  // Naming the variant twice is fine as long as both agree: "COM3@2" with COM3=/dev/ttyUSB0@2
  // passes, "COM3@1" does not.
  if (split->variant != 0 && mapped->variant != 0 && split->variant != mapped->variant) {
    return refuse("variant " + std::to_string(split->variant) + " here, " + std::to_string(mapped->variant) +
                  " in the port map");
  }
  // The variant on the name or in the map goes before the command's general one, which fills in
  // only when neither states any.
  const int own = split->variant != 0 ? split->variant : mapped->variant;
  port.variant = own != 0 ? own : variant;
  port.canonical = port.target;

  if (port.target.starts_with(kSimScheme)) {
    const int board = SimVariant(port.target);
    if (board == 0) {
      return refuse("unknown simulated board \"" + port.target +
                    "\" (sim:1 to sim:10, or sim:N#K for board K of variant N)");
    }
    if (own != 0 && own != board) {
      return refuse(port.target + " is a variant-" + std::to_string(board) + " board, not variant " +
                    std::to_string(own));
    }
    // A general --variant contradicts the board only if it was really typed; a default gives way
    // without a word to the variant in "sim:N".
    if (own == 0 && variant_given && variant != board) {
      return refuse(port.target + " is a variant-" + std::to_string(board) + " board; --variant " +
                    std::to_string(variant) + " does not fit it (leave --variant out, or name sim:" +
                    std::to_string(variant) + ")");
    }
    port.variant = board;
    port.simulated = true;
    return port;
  }
  if (port.target.starts_with(kRfc2217Scheme)) {
#ifdef ZZ_HAVE_RFC2217
    if (const Expected<Rfc2217Address> a = ParseRfc2217Name(port.target); !a) {
      return refuse(NetworkNameFault(port.target, a.error()));
    }
    return port;
#else
    // Its client is written on POSIX sockets.
    return refuse(port.target + ": network serial ports (rfc2217://) are not part of this build");
#endif
  }
#ifndef _WIN32
  // A device path: the same device under any spelling is one name.
  port.device = true;
  std::error_code ec;
  // With an error code, status does not throw. A path that does not exist is neither folder nor
  // regular file, so it passes here.
  const fs::file_status st = fs::status(port.target, ec);
  if (fs::is_directory(st)) return refuse(port.target + " is a folder, not a serial port");
  if (fs::is_regular_file(st)) return refuse(port.target + " is a regular file, not a serial port");
  // weakly_canonical also accepts a path whose last parts do not exist. If it fails, the path is
  // made absolute and tidied as text only, with links left in place.
  const fs::path canonical = fs::weakly_canonical(port.target, ec);
  port.canonical = ec ? fs::absolute(port.target, ec).lexically_normal().string() : canonical.string();
#endif
  return port;
}

Status DistinctPorts(const std::vector<RunPort>& ports) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // Compares each port with those before it, so each pair is looked at once and the message
    // names the two in the order they were given.
    for (std::size_t j = 0; j < i; ++j) {
      const RunPort& a = ports[j];
      const RunPort& b = ports[i];
      // Equal text settles simulated and network ports: "sim:9" given twice is one port, "sim:9#1"
      // and "sim:9#2" are two. The system is asked only when both are device paths.
      const bool one = a.canonical == b.canonical || (a.device && b.device && SameFileOrDevice(a.canonical, b.canonical));
      if (!one) continue;
      std::string why = "--port " + a.given + " and --port " + b.given + " are one port";
      // Two different spellings need the common device shown to make the refusal clear; for the
      // same text twice it would add nothing.
      if (a.given != b.given) why += " (" + b.canonical + ")";
      return Unexpected(why +
                        ": each board needs a port of its own (several simulated boards of one variant: sim:N#1, "
                        "sim:N#2, ...)");
    }
  }
  return {};
}

}  // namespace zz::cli
