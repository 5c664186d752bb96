/*
 * Holds a marquee window between the begin and the end of a help request and hands checked
 * addresses to an opener. BeginHelpRequest creates the window, EndHelpRequest destroys it and
 * reports a failure, and OpenHelpUrl passes an address on once IsOpenableHelpUrl accepts it. The
 * opener is process-wide, shared by the processors of all forms.
 */
#include "forms/OnlineHelpProcessor.h"

#include <algorithm>
#include <cctype>

#include "forms/QuorMessageDlg.h"
#include "forms/WinStatus.h"
#include "platform/os/ShellOpen.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {
TUrlOpener gUrlOpener;
}

TUrlOpener SetUrlOpener(TUrlOpener Opener) {
  std::swap(gUrlOpener, Opener);
  return Opener;
}

bool IsOpenableHelpUrl(const std::string& Url) {
  std::string lower = Url;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string rest;
  if (lower.rfind("http://", 0) == 0)
    rest = Url.substr(7);
  else if (lower.rfind("https://", 0) == 0)
    rest = Url.substr(8);
  else
    return false;
  // An address with nothing, or with a slash, directly after the scheme names no host and is
  // refused.
  if (rest.empty() || rest[0] == '/') return false;
  // No control characters or blanks: the address goes to another program as one argument.
  return std::none_of(Url.begin(), Url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

TOnlineHelpProcessor::TOnlineHelpProcessor() = default;
TOnlineHelpProcessor::~TOnlineHelpProcessor() = default;

void TOnlineHelpProcessor::BeginHelpRequest() {
  // The old window goes first, so a repeated begin does not show two.
  fStatus.reset();
  fStatus = CreateWinStatusMarquee(TranslateText("Onlinehilfe wird abgerufen", 99, 205838), "", false);
}

void TOnlineHelpProcessor::EndHelpRequest(bool Success) {
  fStatus.reset();
  if (!Success)
    QuorShowMessage(TranslateText("Die Onlinehilfe steht zurzeit nicht zur Verfügung.", 99, 205938),
                    static_cast<TMsgDlgType>(1));
}

void TOnlineHelpProcessor::OpenHelpUrl(const std::string& Url) {
  if (Url.empty() || !IsOpenableHelpUrl(Url)) return;
  if (gUrlOpener)
    gUrlOpener(Url);
  else
    os::OpenUrlInBrowser(Url);
}

}  // namespace quor
