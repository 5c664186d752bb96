/*
 * Implements the driver connection on the ODBC API and the text helpers for connection strings and
 * named parameters. A caller gets an OdbcConnection from CreateOdbcConnection and must call Open
 * before a statement, catalog call or transaction. A statement goes through Run, which rewrites
 * :name markers to "?", binds the values and executes; Fetch then copies the whole result into a
 * TMemDataSet, so no cursor stays open. Failures become EDatabaseError with the driver's own text.
 * Open remembers the passwords of the connection string, and Clean replaces them in those texts
 * with "***".
 */
#include "platform/db/Odbc.h"

#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#ifndef QUOR_ODBC_DRIVER_DIR
#define QUOR_ODBC_DRIVER_DIR "/usr/lib/odbc"
#endif

namespace quor::db {

namespace {

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool IsSecretKey(std::string_view key) {
    // Compares without regard to case and to trailing blanks, which ParseConnectionString leaves
    // on a key. A longer key that ends in "password", such as "Database Password", counts as well.
    std::string k(key);
    for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!k.empty() && k.back() == ' ') k.pop_back();
    return k == "pwd" || k == "password" || (k.size() > 8 && k.ends_with("password"));
}

// Diagnostics of a handle as one text: "[state] message" records joined by "; ".
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    // Diagnostic records are numbered from 1 and the call stops succeeding after the last one.
    // They belong to the latest call on the handle, so this must run before another call on it and
    // before it is freed.
    for (SQLSMALLINT i = 1;; ++i) {
        // An SQLSTATE has five characters; the sixth byte is for the NUL.
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR msg[1024] = {};
        SQLSMALLINT len = 0;
        SQLRETURN r = SQLGetDiagRec(type, handle, i, state, &native, msg, sizeof msg, &len);
        if (!SQL_SUCCEEDED(r)) break;
        if (!out.empty()) out += "; ";
        out += "[" + std::string(reinterpret_cast<char*>(state)) + "] " + reinterpret_cast<char*>(msg);
    }
    return out.empty() ? "the driver gave no reason for the failure" : out;
}

// The type chosen here decides how GetValue reads the column. Decimals become ftFMTBcd, which
// GetValue has no case for, so they arrive as text and keep their digits instead of passing
// through a double.
TFieldType FieldTypeOfSql(SQLSMALLINT t) {
    switch (t) {
        case SQL_CHAR: case SQL_VARCHAR: return ftString;
        case SQL_LONGVARCHAR: return ftMemo;
        case SQL_WCHAR: case SQL_WVARCHAR: return ftWideString;
        case SQL_WLONGVARCHAR: return ftWideMemo;
        case SQL_INTEGER: return ftInteger;
        case SQL_SMALLINT: return ftSmallint;
        case SQL_TINYINT: return ftShortint;
        case SQL_BIGINT: return ftLargeint;
        case SQL_BIT: return ftBoolean;
        case SQL_REAL: return ftSingle;
        case SQL_FLOAT: case SQL_DOUBLE: return ftFloat;
        case SQL_NUMERIC: case SQL_DECIMAL: return ftFMTBcd;
        case SQL_TYPE_DATE: case SQL_DATE: return ftDate;
        case SQL_TYPE_TIME: case SQL_TIME: return ftTime;
        case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return ftDateTime;
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return ftBlob;
        default: return ftUnknown;
    }
}

class OdbcConnection;

// A statement handle freed on every path.
class Stmt {
public:
    Stmt(SQLHDBC dbc, const OdbcConnection& owner);
    ~Stmt() {
        if (h_) SQLFreeHandle(SQL_HANDLE_STMT, h_);
    }
    SQLHSTMT h() const { return h_; }
    void Check(SQLRETURN r, const char* what) const;

private:
    SQLHSTMT h_ = nullptr;
    // Check needs the connection to clean its messages. The connection must outlive the statement,
    // which holds because each Stmt is a local variable of a connection method.
    const OdbcConnection& owner_;
};

class OdbcConnection : public IDriverConnection {
public:
    OdbcConnection() {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
            throw EDatabaseError("ODBC: cannot allocate an environment");
        // The version must be set before a connection handle can be allocated on the environment.
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    ~OdbcConnection() override {
        // The connection handle has to go first, since an environment with a live connection
        // cannot be freed.
        Close();
        if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }

    std::string Clean(std::string text) const { return RemoveSecrets(std::move(text), secrets_); }

    void Open(const std::string& connectionString, int32_t loginTimeoutSeconds) override {
        // Opening an open connection replaces it, and a transaction still running on the old one
        // is rolled back.
        Close();
        // Collected before the driver sees the string, so even the message of a failed connect can
        // be cleaned.
        secrets_ = ConnectionSecrets(connectionString);
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_)))
            throw EDatabaseError("ODBC: cannot allocate a connection");
        // With 0 or less the driver keeps its own login timeout.
        if (loginTimeoutSeconds > 0)
            SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
        SQLCHAR out[1024];
        SQLSMALLINT outLen = 0;
        SQLRETURN r = SQLDriverConnect(dbc_, nullptr,
                                       reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
                                       static_cast<SQLSMALLINT>(connectionString.size()), out, sizeof out, &outLen,
                                       SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(r)) {
            // The text must be fetched while the handle still exists. Afterwards dbc_ is null
            // again, so Close has nothing to do and a later Open starts afresh.
            std::string msg = Clean(Diagnostics(SQL_HANDLE_DBC, dbc_));
            SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
            dbc_ = nullptr;
            throw EDatabaseError(msg);
        }
        open_ = true;
    }

    void Close() override {
        if (!dbc_) return;
        // A driver refuses to disconnect while a transaction is active, so the rollback comes
        // first. Work that was not committed is lost on Close.
        if (inTrans_) {
            SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
            inTrans_ = false;
        }
        // A handle that never got connected is freed without a disconnect.
        if (open_) SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = nullptr;
        open_ = false;
    }

    bool IsOpen() const override { return open_; }

    void BeginTrans() override {
        RequireOpen();
        if (inTrans_) throw EDatabaseError("ODBC: a transaction is already active");
        // ODBC has no call to begin a transaction: with autocommit off, the next statement starts
        // one. The flag is set after the check, so a refused switch leaves the connection outside
        // a transaction.
        CheckDbc(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        inTrans_ = true;
    }
    void CommitTrans() override { EndTrans(SQL_COMMIT); }
    void RollbackTrans() override { EndTrans(SQL_ROLLBACK); }
    bool InTransaction() const override { return inTrans_; }

    int64_t Execute(const std::string& sql, const std::vector<TParam>& params) override {
        RequireOpen();
        Stmt st(dbc_, *this);
        Run(st, sql, params);
        // Stays -1 when the driver does not give a row count.
        SQLLEN rows = -1;
        SQLRowCount(st.h(), &rows);
        return rows;
    }

    std::unique_ptr<TMemDataSet> Query(const std::string& sql, const std::vector<TParam>& params,
                                       int32_t timeoutSeconds) override {
        RequireOpen();
        Stmt st(dbc_, *this);
        // With 0 or less no limit is set and the driver's default applies.
        if (timeoutSeconds > 0)
            SQLSetStmtAttr(st.h(), SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
        Run(st, sql, params);
        return Fetch(st);
    }

    std::vector<std::string> TableNames() override {
        RequireOpen();
        Stmt st(dbc_, *this);
        st.Check(SQLTables(st.h(), nullptr, 0, nullptr, 0, nullptr, 0,
                           reinterpret_cast<SQLCHAR*>(const_cast<char*>("TABLE")), SQL_NTS),
                 "SQLTables");
        // Some drivers (MDB Tools) ignore the type filter and list system tables and views too.
        auto ds = Fetch(st);
        // The columns are found by name. Without TABLE_TYPE the names are kept unfiltered, and
        // without TABLE_NAME the list is empty.
        const int name = ds->FindField("TABLE_NAME"), type = ds->FindField("TABLE_TYPE");
        std::vector<std::string> out;
        if (name < 0) return out;
        for (auto& row : ds->Rows)
            if (type < 0 || VarToStr(row[static_cast<size_t>(type)]) == "TABLE")
                out.push_back(VarToStr(row[static_cast<size_t>(name)]));
        return out;
    }

    std::vector<std::string> ColumnNames(const std::string& table) override {
        RequireOpen();
        Stmt st(dbc_, *this);
        st.Check(SQLColumns(st.h(), nullptr, 0, nullptr, 0, Str(table), SQL_NTS, nullptr, 0), "SQLColumns");
        return Column(*Fetch(st), "COLUMN_NAME");
    }

    std::unique_ptr<TMemDataSet> Statistics(const std::string& table) override {
        RequireOpen();
        Stmt st(dbc_, *this);
        // SQL_INDEX_ALL asks for unique and other indexes alike. SQL_QUICK lets the driver leave
        // out row and page counts that it does not have at hand.
        st.Check(SQLStatistics(st.h(), nullptr, 0, nullptr, 0, Str(table), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
                 "SQLStatistics");
        return Fetch(st);
    }

    std::unique_ptr<TMemDataSet> PrimaryKeys(const std::string& table) override {
        RequireOpen();
        Stmt st(dbc_, *this);
        st.Check(SQLPrimaryKeys(st.h(), nullptr, 0, nullptr, 0, Str(table), SQL_NTS), "SQLPrimaryKeys");
        return Fetch(st);
    }

    std::unique_ptr<TMemDataSet> ForeignKeys(const std::string& table) override {
        RequireOpen();
        Stmt st(dbc_, *this);
        // The table goes into the last name argument, the side that holds the foreign key. The
        // rows therefore describe the keys of this table that point to others, not the keys
        // elsewhere that point to it.
        st.Check(SQLForeignKeys(st.h(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, Str(table),
                                SQL_NTS),
                 "SQLForeignKeys");
        return Fetch(st);
    }

private:
    static SQLCHAR* Str(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

    void RequireOpen() const {
        if (!open_) throw EDatabaseError("ODBC: the connection is not open");
    }
    void CheckDbc(SQLRETURN r) const {
        if (!SQL_SUCCEEDED(r)) throw EDatabaseError(Clean(Diagnostics(SQL_HANDLE_DBC, dbc_)));
    }
    void EndTrans(SQLSMALLINT how) {
        RequireOpen();
        if (!inTrans_) throw EDatabaseError("ODBC: no transaction is active");
        // Cleared before the call, so the transaction counts as ended even when the driver reports
        // a failure, and Close does not try to roll it back again.
        inTrans_ = false;
        SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
        // The reason is read before autocommit is switched back on, because that call on the same
        // handle would replace the diagnostics. The exception waits until autocommit is restored,
        // so later statements commit by themselves again in both cases.
        std::string err = SQL_SUCCEEDED(r) ? std::string() : Clean(Diagnostics(SQL_HANDLE_DBC, dbc_));
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        if (!err.empty()) throw EDatabaseError(err);
    }

    // Binds the named parameters in order and runs the statement.
    void Run(Stmt& st, const std::string& sql, const std::vector<TParam>& params) {
        // The driver reads the text up to a NUL: the rest would be dropped without a word.
        if (sql.find('\0') != std::string::npos)
            throw EDatabaseError("The statement text contains a NUL character: " + sql.substr(0, sql.find('\0')));
        TPositionalSql pos = NamedToPositional(sql);
        // Buffers must live until SQLExecute returns.
        std::vector<std::string> text(pos.Names.size());
        // The vectors get their full length here and are not resized later, so the element
        // addresses given to the driver stay valid. Slot i of each belongs to marker i, and a
        // marker uses the slots that its value type needs.
        std::vector<int64_t> ints(pos.Names.size());
        std::vector<double> dbls(pos.Names.size());
        std::vector<SQLLEN> ind(pos.Names.size());
        st.Check(SQLPrepare(st.h(), Str(pos.Sql), SQL_NTS), "SQLPrepare");
        for (size_t i = 0; i < pos.Names.size(); ++i) {
            // The search has no early exit, so of two parameters whose names differ at most in
            // case the last one counts. Parameters that the statement does not mention are
            // ignored.
            const TParam* p = nullptr;
            for (auto& c : params)
                if (strcasecmp(c.Name.c_str(), pos.Names[i].c_str()) == 0) p = &c;
            if (!p) throw EDatabaseError("Parameter '" + pos.Names[i] + "' not found");
            // ODBC counts markers from 1. Names has one entry for each marker, so a name used
            // twice is bound twice.
            auto n = static_cast<SQLUSMALLINT>(i + 1);
            SQLRETURN r;
            const Variant& v = p->Value;
            // IsBlobType tests a range of enum positions that also takes in text types; the four
            // named here are taken out and bound as characters.
            bool blob = IsBlobType(p->DataType) && p->DataType != ftMemo && p->DataType != ftWideMemo &&
                        p->DataType != ftWideString && p->DataType != ftFixedChar;
            if (VarIsNull(v)) {
                // The indicator alone marks the NULL, so no data buffer is given. The driver still
                // wants a type and a size, hence the choice between binary and character and the
                // size of 1.
                ind[i] = SQL_NULL_DATA;
                r = SQLBindParameter(st.h(), n, SQL_PARAM_INPUT, blob ? SQL_C_BINARY : SQL_C_CHAR,
                                     blob ? SQL_LONGVARBINARY : SQL_VARCHAR, 1, 0, nullptr, 0, &ind[i]);
            } else if (auto* iv = std::get_if<int64_t>(&v)) {
                ints[i] = *iv;
                r = SQLBindParameter(st.h(), n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ints[i], 0, nullptr);
            } else if (auto* bv = std::get_if<bool>(&v)) {
                // A Boolean shares the integer buffer and is sent as 1 or 0.
                ints[i] = *bv ? 1 : 0;
                r = SQLBindParameter(st.h(), n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0, &ints[i], 0, nullptr);
            } else if (auto* dv = std::get_if<double>(&v)) {
                dbls[i] = *dv;
                r = SQLBindParameter(st.h(), n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &dbls[i], 0, nullptr);
            } else {
                // VarBytes go out as binary whatever the declared type. What else gets here is
                // sent as characters, a date-time in the "yyyy-mm-dd hh:nn:ss" form of VarToStr.
                bool bytes = blob || std::holds_alternative<VarBytes>(v);
                text[i] = VarToStr(v);
                ind[i] = static_cast<SQLLEN>(text[i].size());
                // The declared size must not be 0, so an empty text is declared with 1 while its
                // indicator still says 0 bytes. Text of 4000 bytes goes as SQL_VARCHAR, from 4001
                // on as SQL_LONGVARCHAR.
                SQLULEN size = text[i].empty() ? 1 : text[i].size();
                r = SQLBindParameter(st.h(), n, SQL_PARAM_INPUT, bytes ? SQL_C_BINARY : SQL_C_CHAR,
                                     bytes ? SQL_LONGVARBINARY : (size > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR), size,
                                     0, text[i].data(), static_cast<SQLLEN>(text[i].size()), &ind[i]);
            }
            st.Check(r, "SQLBindParameter");
        }
        SQLRETURN r = SQLExecute(st.h());
        // SQL_NO_DATA is the ODBC 3 answer for an UPDATE or DELETE that touched no row. Check
        // would treat it as a failure.
        if (r != SQL_NO_DATA) st.Check(r, "SQLExecute");
    }

    static std::vector<std::string> Column(const TMemDataSet& ds, const char* name) {
        std::vector<std::string> out;
        int idx = ds.FindField(name);
        if (idx < 0) return out;
        for (auto& row : ds.Rows) out.push_back(VarToStr(row[static_cast<size_t>(idx)]));
        return out;
    }

    std::unique_ptr<TMemDataSet> Fetch(Stmt& st) {
        // Describes the columns first, because their types steer GetValue, and then reads row
        // after row until SQL_NO_DATA. The whole result is in memory before the statement is
        // freed.
        auto ds = std::make_unique<TMemDataSet>();
        SQLSMALLINT cols = 0;
        SQLNumResultCols(st.h(), &cols);
        // A batch (an INSERT followed by a SELECT) answers with its row counts first.
        while (cols == 0 && SQL_SUCCEEDED(SQLMoreResults(st.h()))) SQLNumResultCols(st.h(), &cols);
        std::vector<SQLSMALLINT> sqlTypes;
        for (SQLSMALLINT c = 1; c <= cols; ++c) {
            SQLCHAR name[256] = {};
            SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            st.Check(SQLDescribeCol(st.h(), static_cast<SQLUSMALLINT>(c), name, sizeof name, &nameLen, &type, &size,
                                    &digits, &nullable),
                     "SQLDescribeCol");
            ds->FieldDefs.push_back({reinterpret_cast<char*>(name), FieldTypeOfSql(type)});
            sqlTypes.push_back(type);
        }
        // Without a result set the dataset has neither fields nor rows; it is never null.
        if (cols == 0) return ds;
        for (;;) {
            SQLRETURN r = SQLFetch(st.h());
            if (r == SQL_NO_DATA) break;
            st.Check(r, "SQLFetch");
            std::vector<Variant> row;
            // Columns are read from left to right, since many drivers allow SQLGetData in
            // ascending order alone.
            for (SQLSMALLINT c = 1; c <= cols; ++c) row.push_back(GetValue(st, c, ds->FieldDefs[c - 1].DataType));
            ds->Rows.push_back(std::move(row));
        }
        ds->First();
        return ds;
    }

    Variant GetValue(Stmt& st, SQLSMALLINT col, TFieldType type) {
        SQLLEN ind = 0;
        auto c = static_cast<SQLUSMALLINT>(col);
        switch (type) {
            case ftInteger: case ftSmallint: case ftShortint: {
                // 32 bits: every driver converts to it (MDB Tools refuses 64-bit targets for
                // small integers).
                SQLINTEGER v = 0;
                st.Check(SQLGetData(st.h(), c, SQL_C_SLONG, &v, 0, &ind), "SQLGetData");
                // The driver reports NULL through the indicator and leaves the value alone. The
                // empty braces give the monostate Variant, which differs from 0 and from empty
                // text.
                if (ind == SQL_NULL_DATA) return {};
                return int64_t{v};
            }
            case ftLargeint: {
                int64_t v = 0;
                // A failure here is no error yet: the same column is asked for again as text
                // below, and that second call is the one that is checked.
                if (SQL_SUCCEEDED(SQLGetData(st.h(), c, SQL_C_SBIGINT, &v, 0, &ind))) {
                    if (ind == SQL_NULL_DATA) return {};
                    return v;
                }
                // A driver without 64-bit targets still gives the number as text.
                char text[32] = {};
                st.Check(SQLGetData(st.h(), c, SQL_C_CHAR, text, sizeof text, &ind), "SQLGetData");
                if (ind == SQL_NULL_DATA) return {};
                return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
            }
            case ftBoolean: {
                unsigned char v = 0;
                st.Check(SQLGetData(st.h(), c, SQL_C_BIT, &v, 0, &ind), "SQLGetData");
                if (ind == SQL_NULL_DATA) return {};
                return v != 0;
            }
            case ftFloat: case ftSingle: {
                double v = 0;
                st.Check(SQLGetData(st.h(), c, SQL_C_DOUBLE, &v, 0, &ind), "SQLGetData");
                if (ind == SQL_NULL_DATA) return {};
                return v;
            }
            default: break;
        }
        // Types without a case above are read here in pieces. A date-time column thus arrives as
        // text and not as VarDateTime, and AsDateTime parses it when asked.
        bool binary = type == ftBlob;
        SQLSMALLINT ctype = binary ? SQL_C_BINARY : SQL_C_CHAR;
        std::string out;
        char buf[4096];
        for (;;) {
            SQLRETURN r = SQLGetData(st.h(), c, ctype, buf, sizeof buf, &ind);
            // Ends the loop when an earlier piece already held the last of the data.
            if (r == SQL_NO_DATA) break;
            st.Check(r, "SQLGetData");
            if (ind == SQL_NULL_DATA) return {};
            // The driver ends each character piece with a NUL, which takes one byte of the buffer;
            // binary pieces use it whole.
            size_t avail = sizeof buf - (binary ? 0 : 1);
            // The indicator holds what was left before this call, or SQL_NO_TOTAL when the driver
            // cannot tell, so a larger value means a full buffer. A text of 10000 bytes reports
            // 10000, 5905 and 1810 and is appended as 4095, 4095 and 1810.
            size_t got = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > avail) ? avail : static_cast<size_t>(ind);
            out.append(buf, got);
            // Plain success means the rest did fit; a cut piece gives SQL_SUCCESS_WITH_INFO and
            // the loop goes on.
            if (r == SQL_SUCCESS) break;
        }
        // Wrapped so that a blob stays distinct from text, and Run binds it as binary if the value
        // is used as a parameter.
        if (binary) return VarBytes{std::move(out)};
        return out;
    }

    friend class Stmt;
    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    bool open_ = false;
    bool inTrans_ = false;
    std::vector<std::string> secrets_;
};

// Defined after OdbcConnection because it calls Clean, which needs the complete class. No
// statement handle exists on failure, so the reason is read from the connection handle.
Stmt::Stmt(SQLHDBC dbc, const OdbcConnection& owner) : owner_(owner) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_))) {
        h_ = nullptr;
        throw EDatabaseError(owner.Clean(Diagnostics(SQL_HANDLE_DBC, dbc)));
    }
}

void Stmt::Check(SQLRETURN r, const char*) const {
    // Success with information passes. SQL_NO_DATA counts as a failure here, so Run and Fetch test
    // for it before they call this.
    if (!SQL_SUCCEEDED(r)) throw EDatabaseError(owner_.Clean(Diagnostics(SQL_HANDLE_STMT, h_)));
}

}  // namespace

std::unique_ptr<IDriverConnection> CreateOdbcConnection() { return std::make_unique<OdbcConnection>(); }

std::string OdbcDriverPath(std::string_view libraryFile) {
    return std::string(QUOR_ODBC_DRIVER_DIR) + "/" + std::string(libraryFile);
}

std::string QuoteConnectionValue(std::string_view value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        // A closing brace inside the value is doubled so that it does not end the value: "a}b"
        // becomes "{a}}b}". ParseConnectionString undoes this.
        if (c == '}') out += '}';
    }
    return out + "}";
}

std::string ConnectionPair(std::string_view key, std::string_view value) {
    return std::string(key) + "=" + QuoteConnectionValue(value);
}

std::string UnquotedConnectionPair(std::string_view key, std::string_view value) {
    // Without braces, a semicolon would end the value early and start a new pair, and blanks at
    // the ends could be lost. The error names the key and not the value, which may be a password.
    // An empty value passes and gives "Key=".
    if (value.find_first_of(";{}") != std::string_view::npos || (!value.empty() && (value.front() == ' ' || value.back() == ' ')))
        throw EDatabaseError("The value of " + std::string(key) +
                             " holds a character the driver cannot take in its connection string (\";\", \"{\", \"}\" or "
                             "blanks at either end)");
    return std::string(key) + "=" + std::string(value);
}

// Splits the string into pairs in their order and keeps repeated keys. Quoted values come back
// without their quotes: "PWD={x}}y;z}" gives the value "x}y;z". A quoted value with no closing
// character runs to the end of the string.
std::vector<std::pair<std::string, std::string>> ParseConnectionString(std::string_view s) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t eq = s.find('=', i);
        size_t semi = s.find(';', i);
        // A piece with no "=" before its semicolon is skipped: in "a;b=c" just the pair b, c is
        // kept.
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            if (semi == std::string_view::npos) break;
            i = semi + 1;
            continue;
        }
        std::string key(s.substr(i, eq - i));
        while (!key.empty() && key.front() == ' ') key.erase(0, 1);
        i = eq + 1;
        std::string value;
        if (i < s.size() && (s[i] == '{' || s[i] == '"')) {
            char close = s[i] == '{' ? '}' : '"';
            ++i;
            while (i < s.size()) {
                if (s[i] == close) {
                    // A doubled closing character stands for one character of the value; a single
                    // one ends it.
                    if (i + 1 < s.size() && s[i + 1] == close) {
                        value += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
            // Text between the closing quote and the next semicolon is dropped.
            size_t next = s.find(';', i);
            i = next == std::string_view::npos ? s.size() : next + 1;
        } else {
            size_t next = s.find(';', i);
            value = std::string(s.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
            i = next == std::string_view::npos ? s.size() : next + 1;
        }
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

std::vector<std::string> ConnectionSecrets(std::string_view text) {
    std::vector<std::string> out;
    for (auto& [k, v] : ParseConnectionString(text))
        if (IsSecretKey(k) && !v.empty()) out.push_back(v);
    return out;
}

std::string RemoveSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (auto& s : secrets) {
        if (s.empty()) continue;
        // The search goes on behind the inserted "***". If it started at the same place again, a
        // secret of "*" would match its own replacement without end.
        for (size_t p = text.find(s); p != std::string::npos; p = text.find(s, p + 3)) text.replace(p, s.size(), "***");
    }
    return text;
}

// Scans the statement once and replaces each :name with "?", noting the names in order of
// appearance. "x = :id AND y = ':z'" becomes "x = ? AND y = ':z'" with the single name "id".
// Quoted text, bracketed names and comments are copied unchanged, so a colon in them starts no
// parameter.
TPositionalSql NamedToPositional(std::string_view sql) {
    TPositionalSql out;
    size_t i = 0, n = sql.size();
    auto copyUntil = [&](char close) {
        // Copies the opening character first, because it may equal the closing one and would end
        // the copy at once. Without a closing character the rest of the statement is copied.
        out.Sql += sql[i++];
        while (i < n) {
            char c = sql[i++];
            out.Sql += c;
            if (c == close) {
                if (i < n && sql[i] == close && close != ']') {  // doubled quote stays inside
                    out.Sql += sql[i++];
                    continue;
                }
                return;
            }
        }
    };
    while (i < n) {
        char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            copyUntil(c);
        } else if (c == '[') {
            copyUntil(']');
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            // The line break itself is left for the next round, and an apostrophe in the comment
            // cannot open a quoted text.
            size_t e = sql.find('\n', i);
            e = e == std::string_view::npos ? n : e;
            out.Sql.append(sql.substr(i, e - i));
            i = e;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t e = sql.find("*/", i + 2);
            e = e == std::string_view::npos ? n : e + 2;
            out.Sql.append(sql.substr(i, e - i));
            i = e;
        } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
            // Takes both colons of a cast together. Otherwise the second colon in "a::int" would
            // start a parameter named "int".
            out.Sql += "::";
            i += 2;
        } else if (c == ':' && i + 1 < n && IsIdentChar(sql[i + 1])) {
            size_t s = ++i;
            while (i < n && IsIdentChar(sql[i])) ++i;
            out.Names.emplace_back(sql.substr(s, i - s));
            out.Sql += '?';
        } else {
            // A colon that no identifier character follows also ends up here and is copied as it
            // is.
            out.Sql += c;
            ++i;
        }
    }
    return out;
}

}  // namespace quor::db
