#pragma once
// Context help: the service that shows a form's help (provided through the dependency-injection
// container, if at all) and the processor that gives feedback while help is fetched.

#include <memory>
#include <string>

#include "base/System.h"

namespace quor {

class TQuorSizedForm;

class IContextHelpProcessor : public virtual IInterface {
 public:
  static constexpr TGUID IID = "{7E0B3C61-2A59-4D0F-9C8E-51A4D2F6B7C3}"_guid;
  virtual void BeginHelpRequest() = 0;
  virtual void EndHelpRequest(bool Success) = 0;
  virtual void OpenHelpUrl(const std::string& Url) = 0;
};

class IContextHelpIF : public virtual IInterface {
 public:
  static constexpr TGUID IID = "{4B9D1E27-8C3A-4F65-A0D2-6E7F1B3C9A84}"_guid;
  virtual void ShowContextHelp(TQuorSizedForm* Form, std::shared_ptr<IContextHelpProcessor> Processor) = 0;
};

}  // namespace quor
