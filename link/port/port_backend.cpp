// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/port_backend.h"

#include <cstdio>

#ifdef _WIN32
#include "link/port/win32_backend.h"
#else
#include "link/port/device_backend.h"
#endif
#ifdef ZZ_HAVE_RFC2217
#include "link/port/rfc2217_backend.h"
#endif

namespace zz {

// Works out character length, timing and text for a line format, and picks the backend for a port
// name. Names are matched against the registered prefixes first, so a registered scheme takes
// precedence over the built-in handling; what no prefix or scheme claims is opened as a device.
// For 9600 8O1 a character is 1 + 8 + 1 + 1 = 11 bits, about 1146 microseconds.
double LineSettings::BitsPerChar() const {
  static constexpr double kStop[] = {1.0, 1.5, 2.0};
  const auto stop = static_cast<std::size_t>(stopBits);
  return 1.0 + dataBits + (parity == Parity::kNone ? 0 : 1) + (stop < 3 ? kStop[stop] : 1.0);
}

double LineSettings::CharMicros() const {
  return baud == 0 ? 0.0 : BitsPerChar() * 1e6 / baud;
}

std::string LineSettings::Text() const {
  static constexpr char kParity[] = {'N', 'O', 'E'};
  static constexpr const char* kStop[] = {"1", "1.5", "2"};
  const auto p = static_cast<std::size_t>(parity);
  const auto s = static_cast<std::size_t>(stopBits);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%u %u%c%s", baud, dataBits, p < 3 ? kParity[p] : '?',
                s < 3 ? kStop[s] : "?");
  return buf;
}

BackendRegistry& BackendRegistry::Instance() {
  static BackendRegistry registry;
  return registry;
}

void BackendRegistry::Register(const std::string& prefix, BackendFactory factory) {
  // Drops an earlier factory for the same prefix, so a prefix has at most one entry.
  Unregister(prefix);
  factories_.emplace_back(prefix, std::move(factory));
}

void BackendRegistry::Unregister(const std::string& prefix) {
  std::erase_if(factories_, [&](const auto& f) { return f.first == prefix; });
}

OpenedBackend BackendRegistry::Open(const std::string& name, Clock& clock) const {
  const BackendFactory* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& [prefix, factory] : factories_) {
    // The null test lets an empty prefix match, since its length 0 is not greater than best_len.
    if (name.starts_with(prefix) && (best == nullptr || prefix.size() > best_len)) {
      best = &factory;
      best_len = prefix.size();
    }
  }
  if (best != nullptr) return (*best)(name, clock);
  if (name.starts_with("sim:")) return Unexpected("simulated boards are not available in this program");
#ifdef ZZ_HAVE_RFC2217
  if (name.starts_with(kRfc2217Scheme)) return OpenRfc2217Backend(name, clock);
#else
  if (name.starts_with("rfc2217://")) return Unexpected("rfc2217:// ports are not part of this build");
#endif
  // Stops an unclaimed scheme here, since it would otherwise be taken as a device name.
  if (name.find("://") != std::string::npos) return Unexpected("no backend for " + name);
#ifdef _WIN32
  return OpenWin32Backend(name, clock);
#else
  return OpenDeviceBackend(name, clock);
#endif
}

}  // namespace zz
