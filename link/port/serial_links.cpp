// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/serial_links.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "link/port/port_names.h"

namespace zz {

namespace fs = std::filesystem;

std::vector<SerialLink> ReadSerialLinks(const std::string& folder) {
  std::vector<SerialLink> links;
  std::error_code ec;
  // The body's calls reuse `ec`, but increment() resets it before the condition looks again, so
  // one unreadable entry does not end the loop; an absent folder sets it at once and yields no
  // links.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!fs::is_symlink(it->symlink_status(ec))) continue;
    SerialLink link;
    link.path = p.string();
    link.points_to = fs::read_symlink(p, ec).string();
    // status() follows the link, unlike symlink_status() above, so a missing target shows here.
    link.dangling = !fs::exists(fs::status(p, ec));
    links.push_back(std::move(link));
  }
  // Directory order is unspecified; sorting fixes the order LinksTo and DanglingLinkNotes inherit.
  std::sort(links.begin(), links.end(), [](const SerialLink& a, const SerialLink& b) { return a.path < b.path; });
  return links;
}

std::vector<std::string> LinksTo(const std::string& device, const std::vector<SerialLink>& links) {
  std::vector<std::string> found;
  for (const SerialLink& l : links) {
    // Compares by `path`, since `points_to` may be relative to the link's own folder.
    if (!l.dangling && SameFileOrDevice(l.path, device)) found.push_back(l.path);
  }
  return found;
}

std::vector<std::string> DanglingLinkNotes(const std::vector<SerialLink>& links) {
  std::vector<std::string> notes;
  for (const SerialLink& l : links) {
    if (l.dangling) notes.push_back(l.path + " points to " + l.points_to + ", which does not exist (an adapter unplugged?)");
  }
  return notes;
}

}  // namespace zz
