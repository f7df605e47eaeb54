// Well-known folders of the machine and the product's own folders.
//
// Stateless; safe from any thread. Failures throw exceptions::error.
#pragma once

#include <string>

namespace zel::utils {

// The path of a shell known folder (a CSIDL, flag bits allowed). When the
// shell cannot name it, the Windows folder (36) falls back to the Windows
// directory and the common application data folder (35) to the registry
// value "Common AppData"; anything else fails with the shell's HRESULT.
// Every error reads "Unable to retrieve a path of the known folder (<csidl>)!"
// with the CSIDL as passed.
std::wstring known_folder_path(int csidl);

// The common application data folder joined with "KORVO Software" and
// "Korvo" by the platform's separator.
std::wstring product_data_folder();
// The same under a common application data folder already looked up.
std::wstring product_data_folder(const std::wstring& common_app_data);

// The value "ProgramFolder" under "SOFTWARE\KORVO Software\Korvo" in the
// 32-bit registry view. Throws with the last error and "Unable to retrieve
// path of the program directory!".
std::wstring product_program_folder();

}  // namespace zel::utils
