// The simulated machine's other writer: it gives one of the verifier's files
// new content, as far as the host lets anyone but korvel's own writes do so.
// One implementation per host (file_rewrite_linux.cpp, file_rewrite_win32.cpp).
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

enum class Rewrite { Done, Refused, Missing };

// Gives the file korvel made at path (a path PlatCreateNewFile was given) the
// content bytes. Returns Done when any of its bytes changed, Refused when the
// file was found but the host refused every way tried, Missing when it was
// not found.
Rewrite RewriteFile(const wchar_t* path, const std::vector<uint8_t>& bytes);

}  // namespace sim
