// What the module, pendractl and zelSender leave behind when a process ends
// in the middle of its work, found where each of them writes: the staging
// folders of the entries and of the submissions, the data folder and its
// staging folder (pendractl init), and the submit folder's ".sending" and
// ".rejected" subfolders (zelSender). Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pendractl {

struct Leftover {
  std::wstring path;
  int64_t age = 0;     // clock units (100 ns): since it was made, claimed or set aside
  bool stale = false;  // old enough that nothing can still be working on it
  std::string what;    // what left it
  std::string fate;    // what removes it, or what to do
};

// `product_folder` is the product data folder (where "pendra" and "submit"
// are), `data_folder` the data folder init writes (empty: not looked at).
std::vector<Leftover> FindLeftovers(const std::wstring& product_folder, const std::wstring& data_folder);

// "45 s", "12 min", "2 h 05 min", "3 days".
std::string AgeText(int64_t clock_units);

}  // namespace pendractl
