// Replacing a file whole. Served by the host layer alone; the OS/2 model replaces none of
// it.
#pragma once

#include <cstddef>
#include <string_view>

// Replaces the file `name` by `size` bytes of `data` with mode 0777 less the umask; the new
// file appears whole or not at all. Returns 0, or -1 with errno set.
int replace_file(std::string_view name, const unsigned char* data, std::size_t size);
