#pragma once
// The context-help processor of a sized form: a marquee progress window while a help page is
// requested, a message when that fails, and opening a help address in the browser.

#include <functional>
#include <memory>
#include <string>

#include "forms/ContextHelpIF.h"

namespace quor {

class TWinStatus;

// Opens an address in the user's browser; true when it was handed on. Replaceable (tests).
using TUrlOpener = std::function<bool(const std::string& Url)>;
TUrlOpener SetUrlOpener(TUrlOpener Opener);
// True for an address that the help may open: http or https with a host.
bool IsOpenableHelpUrl(const std::string& Url);

class TOnlineHelpProcessor : public TObject, public IContextHelpProcessor {
 public:
  TOnlineHelpProcessor();
  ~TOnlineHelpProcessor() override;
  std::string ClassName() const override { return "TOnlineHelpProcessor"; }

  void BeginHelpRequest() override;
  void EndHelpRequest(bool Success) override;
  // Opens only http and https addresses; answers nothing, as the interface does.
  void OpenHelpUrl(const std::string& Url) override;
  TWinStatus* Status() const { return fStatus.get(); }

 private:
  std::unique_ptr<TWinStatus> fStatus;
};

}  // namespace quor
