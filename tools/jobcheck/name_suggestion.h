// The nearest known element name to a misspelt one, for "did you mean ...?".
#pragma once

#include <string>
#include <vector>

// Edit distance (insertions, deletions, substitutions), letters compared without case.
int edit_distance(const std::string& a, const std::string& b);

// The known name closest to name: within 3 edits, or one of the two a prefix of the other (at
// least 4 characters long), the smallest distance first, then the earlier in known. "" if none.
std::string nearest_name(const std::string& name, const std::vector<std::string>& known);
