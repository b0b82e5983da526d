#pragma once

#include <vector>

namespace srx {

// Overwrites the process arguments marked secret (secret[i] for argv[i]) with a fixed "********"
// (one '*' for every secret when one is shorter than that), so that the process list shows
// neither a secret nor its length. Arguments that lie one after the other in one area, as the
// kernel lays them out, are written anew: the later ones move up, argv's pointers with them, and
// the rest of the area is zeroed. Arguments elsewhere are masked where they are, '*' for each of
// their first eight bytes and zeros after. An empty secret is left as it is: it shows nothing.
void maskArguments(int argc, char** argv, const std::vector<bool>& secret);

}  // namespace srx
