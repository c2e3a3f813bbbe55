// What the inpout32 binding tells the user when the library can't be used: each kind of
// problem with its facts; the words are the catalogue's. Each message is "Headline\n\nDetail".
#pragma once

#include <string>
#include <vector>

namespace port {

std::string no_system_folder_message(unsigned long error);

enum class Load_Failure { not_32_bit, dependency_missing, other };
// file: the library's path; safe_search: its own DLLs are taken from beside it and the system
// folder only.
std::string load_failed_message(Load_Failure failure, const std::string& file, unsigned long error, bool safe_search);
std::string no_out32_message(const std::string& file);
std::string no_inp32_message(const std::string& file);
std::string driver_not_running_message(const std::string& file);
std::string library_not_found_message(const std::vector<std::string>& folders);

}  // namespace port
