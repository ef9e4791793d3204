// The long form of a Windows path (\\?\C:\...), used inside the platform layer only, so that
// folders deeper than 260 characters are walked and checked; callers see the ordinary form.
#pragma once

#include <string>

// The path with the \\?\ prefix when it is long enough to need it and can take it: an absolute
// drive path with no '/', no doubled separator and no "." or ".." part (the long form is not
// normalised by the system). Otherwise the path as given.
std::u16string LongForm(const std::u16string& path);
