// The object model shared by every object the library hands to the host.
//
// Every interface derives virtually from IExportable, so each object has one
// IExportable part and can be destroyed through any of its interfaces.
// Pin and unpin only count; they never change an object's lifetime.
#pragma once

namespace zel::mi {

class IExportable {
 public:
  virtual ~IExportable() = default;
  // Answers the constant 1 for every object.
  virtual int Query() const = 0;
  virtual void Pin() = 0;
  virtual void Unpin() = 0;
};

class IModule : public virtual IExportable {
 public:
  // The address of the module's one-byte state field (0 after construction).
  virtual unsigned char* State() = 0;
};

}  // namespace zel::mi
