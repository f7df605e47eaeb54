// Implementation side of the object model: ModuleBase and Module<I> for
// modules, ExportedFromModule and Exportable<I> for objects exported from a
// module, and the process-wide live counts.
//
// The counts are two 32-bit halves of one 64-bit word, changed only with a
// compare-exchange loop so that both halves are read and written together.
// Everything here is safe on any thread.
#pragma once

#include <cstdint>

#include "zel/mi/exportable.h"

namespace zel::mi {

uint32_t LiveModules();
uint32_t LiveExported();

namespace detail {
void AddModules(int32_t delta);
void AddExported(int32_t delta);
}  // namespace detail

class ModuleBase : public virtual IModule {
 public:
  ModuleBase() { detail::AddModules(+1); }
  ~ModuleBase() override { detail::AddModules(-1); }
  ModuleBase(const ModuleBase&) = delete;
  ModuleBase& operator=(const ModuleBase&) = delete;

  void Pin() override { detail::AddModules(+1); }
  void Unpin() override { detail::AddModules(-1); }
  unsigned char* State() override { return &state_; }

 private:
  unsigned char state_ = 0;
};

template <class I>
class Module : public virtual I, public virtual ModuleBase {
 public:
  int Query() const override { return 1; }
  void Pin() override { ModuleBase::Pin(); }
  void Unpin() override { ModuleBase::Unpin(); }
  unsigned char* State() override { return ModuleBase::State(); }
};

class ExportedFromModule : public virtual IExportable {
 public:
  ExportedFromModule() { detail::AddExported(+1); }
  ~ExportedFromModule() override { detail::AddExported(-1); }
  ExportedFromModule(const ExportedFromModule&) = delete;
  ExportedFromModule& operator=(const ExportedFromModule&) = delete;

  void Pin() override { detail::AddExported(+1); }
  void Unpin() override { detail::AddExported(-1); }
};

template <class I>
class Exportable : public virtual I, public virtual ExportedFromModule {
 public:
  int Query() const override { return 1; }
  void Pin() override { ExportedFromModule::Pin(); }
  void Unpin() override { ExportedFromModule::Unpin(); }
};

}  // namespace zel::mi
