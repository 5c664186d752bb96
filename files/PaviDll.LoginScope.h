#pragma once
// The process-wide sign-in scope and the reader of the current user's values of the design
// application (USERNR, LASTUSERNR, LASTUSERNAME).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quor {

enum class TLoginType : uint8_t { Undefined, Pavilex, Slave };

class TLoginScope {
public:
    explicit TLoginScope(TLoginType aLoginType, std::string aSlaveUserName = {});
    static std::unique_ptr<TLoginScope> CreateSlave(const std::string& aUserName, TLoginType aLoginType);
    ~TLoginScope();
    TLoginScope(const TLoginScope&) = delete;
    TLoginScope& operator=(const TLoginScope&) = delete;

    int32_t UserNumber() const { return fUserNumber; }
    void SetUserNumber(int32_t v) { fUserNumber = v; }
    TLoginType LoginType() const { return fLoginType; }
    const std::string& SlaveUserName() const { return fSlaveUserName; }

private:
    int32_t fUserNumber = 0;
    TLoginType fLoginType = TLoginType::Undefined;
    std::string fSlaveUserName;
};

class TLoginHandler {
public:
    static TLoginScope* Login();
    static TLoginScope* LoginSlave(const std::string& aUserName);
    static void Logout();
    static void SetUserNr(int32_t aNumber);
    static bool IsLoggedIn();
    static TLoginScope* Scope();

    // Supplies the user number of a new scope; learns the number of a scope that ends. Empty.
    static std::function<int32_t(TLoginScope&)> OnLogin;
    static std::function<void(int32_t)> OnLogout;
};

// The current user's key of the design application (below HKEY_CURRENT_USER).
inline constexpr const char* cPavilexUserKey = "\\Software\\QUORVANE\\Pavilex";

// Signed in and not Force: the scope's number (the other two untouched), true. Otherwise the
// values are read from the user's key; a missing key gives false with UserNr 0; never raises.
bool ReadUserRegistryValues(int32_t& UserNr, int32_t& LastUserNr, std::string& LastUserName, bool Force);

}  // namespace quor
