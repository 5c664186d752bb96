/*
 * Keeps at most one global sign-in scope and answers who the current user is, from that scope or
 * from the registry. A scope asks OnLogin for its number when it is made and hands the number to
 * OnLogout when it is destroyed, so filling or resetting the global pointer is what signs in and
 * out. The registry reader prefers the scope's number unless it is forced.
 */
#include "files/PaviDll.LoginScope.h"

#include "platform/os/UserRegistry.h"

namespace quor {

std::function<int32_t(TLoginScope&)> TLoginHandler::OnLogin;
std::function<void(int32_t)> TLoginHandler::OnLogout;

namespace {
std::unique_ptr<TLoginScope> gScope;
}

TLoginScope::TLoginScope(TLoginType aLoginType, std::string aSlaveUserName)
    : fLoginType(aLoginType), fSlaveUserName(std::move(aSlaveUserName)) {
    if (TLoginHandler::OnLogin) fUserNumber = TLoginHandler::OnLogin(*this);
}

std::unique_ptr<TLoginScope> TLoginScope::CreateSlave(const std::string& aUserName, TLoginType aLoginType) {
    return std::make_unique<TLoginScope>(aLoginType, aUserName);
}

TLoginScope::~TLoginScope() {
    if (TLoginHandler::OnLogout) TLoginHandler::OnLogout(fUserNumber);
    fUserNumber = 0;
}

TLoginScope* TLoginHandler::Login() {
    // The old scope ends first, so OnLogout runs before OnLogin; assignment alone would build the
    // new scope before destroying the old one.
    Logout();
    gScope = std::make_unique<TLoginScope>(TLoginType::Pavilex);
    return gScope.get();
}

TLoginScope* TLoginHandler::LoginSlave(const std::string& aUserName) {
    Logout();
    gScope = TLoginScope::CreateSlave(aUserName, TLoginType::Slave);
    return gScope.get();
}

void TLoginHandler::Logout() { gScope.reset(); }

void TLoginHandler::SetUserNr(int32_t aNumber) {
    if (!gScope) Login();
    gScope->SetUserNumber(aNumber);
}

bool TLoginHandler::IsLoggedIn() { return gScope && gScope->UserNumber() > 0; }

TLoginScope* TLoginHandler::Scope() { return gScope.get(); }

bool ReadUserRegistryValues(int32_t& UserNr, int32_t& LastUserNr, std::string& LastUserName, bool Force) {
    if (TLoginHandler::IsLoggedIn() && !Force) {
        UserNr = TLoginHandler::Scope()->UserNumber();
        return true;
    }
    UserNr = 0;
    try {
        os::TUserRegistry reg;
        if (!reg.OpenKeyReadOnly(cPavilexUserKey)) return false;
        if (reg.ValueExists("USERNR")) UserNr = reg.ReadInteger("USERNR");
        if (reg.ValueExists("LASTUSERNR")) LastUserNr = reg.ReadInteger("LASTUSERNR");
        if (reg.ValueExists("LASTUSERNAME")) LastUserName = reg.ReadString("LASTUSERNAME");
        reg.CloseKey();
        return true;
    } catch (...) {
        // A later read may have thrown after USERNR was stored, so the number is cleared again.
        UserNr = 0;
        return false;
    }
}

}  // namespace quor
