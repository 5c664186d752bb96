/*
 * Runs SQL over one driver connection, either directly or through a dataset that carries
 * parameters and keeps result rows in memory. RebuildConnection makes the driver object; Connect
 * turns the provider and connection string into driver form and opens it. Selects and statements
 * share a retry pattern: an exception becomes text in Error, the connection may be closed, and the
 * next attempt opens it again. Statements are also bracketed in a transaction, whose lifetime
 * depends on UseAutoTransactions. Datasets refer back to their connection object, so they cannot
 * run once it is gone.
 */
#include "database/quordsadminado.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "platform/os/PathResolve.h"

namespace quor {

namespace {

// The first matching pair wins, and a missing key gives the same empty string as an empty value.
std::string ValueOf(const std::vector<std::pair<std::string, std::string>>& pairs, const char* key) {
    for (auto& [k, v] : pairs)
        if (StringsEqual(k, key, true)) return v;
    return {};
}

}  // namespace

// ---- TQuorAdoDataset ----

TQuorAdoDataset::TQuorAdoDataset(TQuorDSAdminADO& aOwner, std::string aName)
    : fOwner(aOwner), fName(std::move(aName)) {
    CursorLocation = aOwner.CursorLocation;
}

// Opens a closed connection on demand, so a dataset made before a disconnect still runs after it.
// Connect reports failure by its result; here that becomes an exception, which the retry loops
// catch.
db::IDriverConnection& TQuorAdoDataset::Driver() {
    if (!fOwner.Database()) throw db::EDatabaseError("TQuorAdoDataset: the connection has no database");
    if (!fOwner.Database()->IsOpen() && !fOwner.Connect()) throw db::EDatabaseError(fOwner.Error);
    return *fOwner.Database();
}

void TQuorAdoDataset::Open() {
    auto rows = Driver().Query(CommandText, Parameters, CommandTimeout);
    // Replaced after the query has returned: if it throws, the former rows stay.
    fRows = std::move(*rows);
    fRows.First();
}

int64_t TQuorAdoDataset::ExecuteNoRecords() { return Driver().Execute(CommandText, Parameters); }

int32_t TQuorAdoDataset::GetFieldAsIntegerViaIndex(int32_t anIdx) {
    return static_cast<int32_t>(db::TMemDataSet::AsInteger(fRows.Value(anIdx)));
}

bool TQuorAdoDataset::IsFieldNull(const std::string& f) { return db::VarIsNull(fRows.FieldByName(f)); }

// TQuorAdoQuery overrides this with a real run; a plain dataset is run through Open or
// ExecuteNoRecords.
int32_t TQuorAdoDataset::ExecSql(bool) { throw Exception("TQuorAdoDataset.ExecSql: not supported, use TAdoQuery."); }

bool TQuorAdoDataset::SetParameterType(const std::string& aName, db::TFieldType aType) {
    for (auto& p : Parameters)
        if (StringsEqual(p.Name, aName, true)) {
            p.DataType = aType;
            return true;
        }
    return false;
}

bool TQuorAdoDataset::SetParameterValue(const std::string& aName, const db::Variant& aValue) {
    for (auto& p : Parameters)
        if (StringsEqual(p.Name, aName, true)) {
            p.Value = aValue;
            return true;
        }
    return false;
}

TQuorAdoQuery::TQuorAdoQuery(TQuorDSAdminADO& aOwner, bool aReadOnly, const std::string& aSql)
    : TQuorAdoDataset(aOwner, aSql) {
    CommandText = aSql;
    // Overrides the location that the base constructor has just copied from the owner.
    CursorLocation = clUseServer;
    if (!aReadOnly) LockType = ltOptimistic;
    // The statement's parameters, declared from its text.
    for (auto& n : db::NamedToPositional(aSql).Names) {
        // A name used more than once is declared once: a text naming x twice and y once gets two
        // parameters. The setters stop at the first match, so a duplicate would never receive its
        // value.
        bool known = false;
        for (auto& p : Parameters) known = known || StringsEqual(p.Name, n, true);
        if (!known) Parameters.push_back({n, db::ftUnknown, {}});
    }
}

int32_t TQuorAdoQuery::ExecSql(bool) { return static_cast<int32_t>(ExecuteNoRecords()); }

// ---- TQuorDSAdminADO ----

TQuorDSAdminADO::TQuorDSAdminADO() {
    DriverFactory = [] { return db::CreateOdbcConnection(); };
    RetryWait = [](int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

TQuorDSAdminADO::~TQuorDSAdminADO() {
    SetUseAsyncExecutor(false);  // queued statements still need this object
    // Only automatic transactions are committed here. An exception leaving a destructor would end
    // the program, so a failed commit is just logged.
    if (fDatabase && UseAutoTransactions) {
        try {
            while (InTransaction()) CommitTransaction();
        } catch (const std::exception& e) {
            DebugLog("TQuorDSAdminADO: commit at close failed: " + CleanMessage(e.what()), 73);
        }
    }
    // The kept statement refers to this object, so it goes while the object is still whole.
    resetPreparedStatement();
    fDatabase.reset();
}

// Secrets are gathered from both forms of the connection string, as a driver message may quote
// either one. Error texts pass through here before they are stored or logged.
std::string TQuorDSAdminADO::CleanMessage(const std::string& aText) const {
    auto secrets = db::ConnectionSecrets(ConnectionString);
    try {
        for (auto& s : db::ConnectionSecrets(DriverConnectionString())) secrets.push_back(s);
    } catch (const std::exception&) {
        // A string that cannot be made holds nothing beyond ConnectionString's secrets.
    }
    return db::RemoveSecrets(aText, secrets);
}

std::string TQuorDSAdminADO::DriverConnectionString() const {
    auto pairs = db::ParseConnectionString(ConnectionString);
    if (StringsEqual(Provider, "SQLOLEDB.1", true)) {
        std::string server = ValueOf(pairs, "Data Source"), port;
        // The port follows a comma in the data source: "srv, 1433" gives server "srv" and port
        // "1433". Without a comma no Port pair is written.
        auto comma = server.find(',');
        if (comma != std::string::npos) {
            port = TrimSpaces(server.substr(comma + 1));
            server = TrimSpaces(server.substr(0, comma));
        }
        std::string s = db::ConnectionPair("Driver", db::OdbcDriverPath("libtdsodbc.so")) + ";" +
                        db::ConnectionPair("Server", server) + ";";
        if (!port.empty()) s += db::ConnectionPair("Port", port) + ";";
        return s + db::ConnectionPair("Database", ValueOf(pairs, "Initial Catalog")) + ";" +
               db::ConnectionPair("UID", ValueOf(pairs, "User ID")) + ";" +
               db::ConnectionPair("PWD", ValueOf(pairs, "Password")) + ";ClientCharset=UTF-8";
    }
    if (StringsEqual(Provider, "Microsoft.Jet.OLEDB.4.0", true)) {
        // The Access driver reads its values unquoted: a path it would misread is refused.
        std::string file = os::ResolvePath(ValueOf(pairs, "Data Source"));
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            throw db::EDatabaseError("Access database file not found: " + file);
        return db::ConnectionPair("Driver", db::OdbcDriverPath("libmdbodbc.so")) + ";" +
               db::UnquotedConnectionPair("DBQ", file);
    }
    return ConnectionString;
}

// Closes the old connection before replacing it, which in automatic mode also commits its open
// transaction. A changed DriverFactory takes effect at this point. With aConnect false the result
// is true although nothing has been opened or checked.
bool TQuorDSAdminADO::RebuildConnection(bool aConnect) {
    if (fDatabase) {
        Disconnect();
        fDatabase.reset();
    }
    fDatabase = DriverFactory();
    if (aConnect) return Connect();
    return true;
}

// Serves as a cheap "make sure it is open" for the other methods: an open connection is left as it
// is. Failure gives false and a message in Error, not an exception.
bool TQuorDSAdminADO::Connect() {
    DebugLog("TQuorDSAdminADO.Connect", 73);
    try {
        if (!fDatabase) throw db::EDatabaseError("TQuorDSAdminADO.Connect: no database is set");
        // The string is built inside the try, so a missing Access file is reported like a failed
        // login.
        if (!fDatabase->IsOpen()) fDatabase->Open(DriverConnectionString(), ConnectionTimeout);
        Connected = true;
        return true;
    } catch (const std::exception& e) {
        Connected = false;
        Error = CleanMessage(e.what());
        return false;
    }
}

bool TQuorDSAdminADO::Disconnect() {
    // Automatic transactions span many statements, so their work is committed before the
    // connection closes. In manual mode nothing is committed here.
    if (UseAutoTransactions)
        while (InTransaction()) CommitTransaction();
    if (fDatabase) fDatabase->Close();
    Connected = false;
    return !fDatabase || !fDatabase->IsOpen();
}

// Automatic mode asks the driver, manual mode the base class's own record. A transaction begun
// straight on the driver is therefore not seen here in manual mode, which ExecuteSqlCallBack
// relies on for its single-statement bracket.
bool TQuorDSAdminADO::InTransaction() const {
    if (UseAutoTransactions) return fDatabase && fDatabase->InTransaction();
    return TQuorDSAdminBase::InTransaction();
}

void TQuorDSAdminADO::DoBeginTransaction() {
    if (!fDatabase) throw db::EDatabaseError("TQuorDSAdminADO: no database is set");
    if (!fDatabase->IsOpen()) Connect();
    fDatabase->BeginTrans();
    // Set after BeginTrans has returned, so a failed begin does not leave the flag on.
    fInTransaction = true;
}

void TQuorDSAdminADO::DoCommitTransaction() {
    if (fDatabase && fDatabase->InTransaction()) fDatabase->CommitTrans();
    // Cleared even when the driver had no transaction left, for instance after the connection was
    // closed; if the commit throws, the flag stays.
    fInTransaction = false;
}

void TQuorDSAdminADO::DoRollbackTransaction() {
    if (fDatabase && fDatabase->InTransaction()) fDatabase->RollbackTrans();
    fInTransaction = false;
}

void TQuorDSAdminADO::FailedAttempt(const std::exception& e) {
    Error = CleanMessage(e.what());
}

std::unique_ptr<TQueryResult> TQuorDSAdminADO::ExecuteSelectCallBack(const std::string& aSql, bool doOpen,
                                                                     bool ReadOnly) {
    return SelectWithRetries(aSql, doOpen, ReadOnly, "TQuorDSAdminADO.ExecuteSelectAdo: ", 42);
}

std::unique_ptr<TQuorDataset> TQuorDSAdminADO::ExecuteSelectAdo(const std::string& ASQL, bool doOpen, bool ReadOnly) {
    return SelectWithRetries(ASQL, doOpen, ReadOnly, "TQuorDSAdminADO.ExecuteSelect: ", 73);
}

// Gives null once every attempt has failed and ReportSqlError has returned. With doOpen false the
// statement is not run here, so its SQL errors come up at the later Open, outside these retries.
std::unique_ptr<TQuorAdoDataset> TQuorDSAdminADO::SelectWithRetries(const std::string& aSql, bool doOpen,
                                                                    bool ReadOnly, const char* aLogText,
                                                                    int32_t aCategory) {
    // The result can be ignored: Open goes through Driver(), which tries again and throws, and
    // that leads into the retry path.
    Connect();
    // NumberOfRetries counts the repeats: 0 gives one attempt, 3 gives up to four.
    for (int attempt = 0; attempt <= NumberOfRetries; ++attempt) {
        try {
            DebugLog(aLogText + aSql, aCategory);
            auto ds = std::make_unique<TQuorAdoDataset>(*this, aSql);
            // Replaces the dataset's default of 30 before Open hands it to the query.
            ds->CommandTimeout = 1200;
            ds->CommandText = aSql;
            if (!ReadOnly) ds->LockType = ltOptimistic;
            if (doOpen) {
                ds->Open();
                ds->First();
            }
            return ds;
        } catch (const std::exception& e) {
            FailedAttempt(e);
            // Without DisconnectForRetry the next attempt follows at once on the same connection.
            // There is no disconnect or pause after the last attempt.
            if (NumberOfRetries > 0 && DisconnectForRetry && attempt < NumberOfRetries) {
                try {
                    Disconnect();
                } catch (const std::exception& e2) {
                    Error = CleanMessage(e2.what());
                }
                // RetryWait takes milliseconds: 2 seconds become 2000, and zero or a negative
                // setting becomes 500.
                RetryWait(SecondsBetweenRetries > 0 ? SecondsBetweenRetries * 1000 : 500);
            }
        }
    }
    ReportSqlError(aSql);
    return nullptr;
}

namespace {

// Parameters of a builder's statement: declared from its values or its streams.
std::vector<db::TParam> DeclareParams(const TDBSQLBuilder& b) {
    // Just names and types, with empty values; BindBuilder fills them by position, so both must
    // choose the same branch and walk in the same order.
    std::vector<db::TParam> out;
    if (b.ValuesAsParams() || b.HasVariantValues()) {
        for (auto& v : b.Values()) out.push_back({v->ftag, v->fFieldType, {}});
    } else {
        for (auto& s : b.Streams()) out.push_back({s->Tag, s->FieldType, {}});
    }
    return out;
}

// Values are left out, so new data can reuse the kept statement. Order and count matter: (a, b)
// differs from (b, a) and from (a).
bool SameDeclaration(const std::vector<db::TParam>& a, const std::vector<db::TParam>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const db::TParam& x, const db::TParam& y) {
        return x.Name == y.Name && x.DataType == y.DataType;
    });
}

// Binding goes by position, so the name at each position is compared before a value is stored. A
// position past the end counts as an empty name, which turns a missing parameter into the same
// exception.
void CheckName(const std::string& expected, const std::vector<db::TParam>& params, size_t i) {
    std::string found = i < params.size() ? params[i].Name : std::string();
    if (found != expected)
        throw db::EInvalidOperation("Parameter does not match, expected name is \"" + expected + "\", found name is \"" +
                                    found + "\".");
}

void BindBuilder(const TDBSQLBuilder& b, std::vector<db::TParam>& params) {
    if (b.ValuesAsParams() || b.HasVariantValues()) {
        auto& values = b.Values();
        for (size_t i = 0; i < values.size(); ++i) {
            auto& v = *values[i];
            CheckName(v.ftag, params, i);
            auto& p = params[i];
            p.DataType = v.fFieldType;
            if (v.fValueInStreams) {
                os::TStream* s = b.GetStream(v.ftag);
                if (s && s->Size() > 0) {
                    tQuorSqlStream view(v.ftag, s, v.fFieldType);
                    // The builder still owns the stream; the temporary view must not free it.
                    view.ownsStream = false;
                    p.Value = db::VarBytes{view.ReadAll()};
                } else {
                    // A missing or empty stream binds an empty variant, not zero bytes.
                    p.Value = {};
                }
            } else if (auto* vv = dynamic_cast<const TQuorSqlVariantValue*>(&v)) {
                p.Value = vv->fVariantValue;
            } else if (b.ValueAsParameter(v)) {
                // The text is converted to the field's type first, so the driver gets a typed
                // value.
                p.Value = db::TypedValueOfText(v.fvalue, v.fFieldType);
            }
        }
        return;
    }
    auto& streams = b.Streams();
    for (size_t i = 0; i < streams.size(); ++i) {
        auto& s = *streams[i];
        CheckName(s.Tag, params, i);
        auto& p = params[i];
        p.DataType = s.FieldType;
        // Among empty streams text is special: ftString binds an empty string, any other type an
        // empty variant.
        if (s.Stream && s.Stream->Size() > 0)
            p.Value = db::VarBytes{s.ReadAll()};
        else if (s.FieldType == db::ftString)
            p.Value = std::string();
        else
            p.Value = {};
    }
}

}  // namespace

// Each attempt connects, makes sure a transaction is open, chooses and fills a dataset if there
// are parameters, completes the SQL, runs it and settles the transaction. False means that all
// attempts failed; the last message is in Error.
bool TQuorDSAdminADO::ExecuteSqlCallBack(const std::string& ASQLIn, TDBSQLBuilder* ASQLBuilder,
                                         TExecuteSqlCommand* aCommand) {
    for (int attempt = 0; attempt <= NumberOfRetries; ++attempt) {
        // A fresh copy for each attempt, because text is added below; otherwise a retry would send
        // the additions twice.
        std::string ASQL = ASQLIn;
        // Records whether this attempt opened the transaction, since on failure it may roll back
        // only its own.
        bool ownTransaction = false;
        std::unique_ptr<TQuorAdoDataset> made;
        try {
            Connect();
            DebugLog("TQuorDSAdminADO.ExecuteSQL: " + ASQL, 73);
            // In automatic mode the transaction is opened through the base class and stays open
            // for the statements that follow.
            if (!InTransaction() && UseAutoTransactions) {
                BeginTransaction();
                ownTransaction = true;
            }
            // Reached in manual mode when the caller has no transaction: this one is begun on the
            // driver and covers just this statement.
            if (!InTransaction()) {
                if (!fDatabase) throw db::EDatabaseError("TQuorDSAdminADO: no database is set");
                fDatabase->BeginTrans();
                ownTransaction = true;
            }
            TQuorAdoDataset* st = nullptr;
            if (ASQLBuilder && (ASQLBuilder->HasStreams() || ASQLBuilder->ValuesAsParams() || ASQLBuilder->HasVariantValues())) {
                if (UsePreparedStatement()) {
                    // The kept statement serves only the same text with the same parameters:
                    // another shape or type of values gets a kept statement of its own.
                    auto declared = DeclareParams(*ASQLBuilder);
                    auto* kept = dynamic_cast<TQuorAdoDataset*>(fUsedPreparedStatement.get());
                    // A dataset's name is the SQL it was made for, before any additions, so it
                    // serves as the key here. CommandText is set anew for each run.
                    if (!kept || kept->Name() != ASQL || !SameDeclaration(kept->Parameters, declared)) {
                        auto fresh = std::make_unique<TQuorAdoDataset>(*this, ASQL);
                        fresh->SetPrepared(true);
                        fresh->CursorType = ctOpenForwardOnly;
                        fresh->Parameters = std::move(declared);
                        fUsedPreparedStatement = std::move(fresh);
                    }
                    st = static_cast<TQuorAdoDataset*>(fUsedPreparedStatement.get());
                } else {
                    made = std::make_unique<TQuorAdoDataset>(*this, ASQL);
                    made->SetPrepared(true);
                    made->CursorType = ctOpenForwardOnly;
                    made->Parameters = DeclareParams(*ASQLBuilder);
                    st = made.get();
                }
                // Needed for a kept statement too, as it still holds the values of its last run.
                BindBuilder(*ASQLBuilder, st->Parameters);
            } else if (aCommand && (!aCommand->fStreams.Empty() || !aCommand->fStreamsNoFree.Empty())) {
                made = std::make_unique<TQuorAdoDataset>(*this, ASQL);
                made->SetPrepared(true);
                made->CursorType = ctOpenForwardOnly;
                // Owned streams come first, then the borrowed ones, each bound as a blob under its
                // tag; entries without a stream are skipped.
                for (auto* list : {&aCommand->fStreams, &aCommand->fStreamsNoFree})
                    for (auto& e : list->Items())
                        if (e->Stream) made->Parameters.push_back({e->Tag, db::ftBlob, db::VarBytes{e->ReadAll()}});
                st = made.get();
            }
            bool readIdentity = false;
            if (ASQLBuilder) {
                if (ASQLBuilder->ReceiveInsertedID()) {
                    // Reading the identity needs a result row, so a dataset is made even when
                    // there are no parameters.
                    if (!st) {
                        made = std::make_unique<TQuorAdoDataset>(*this, ASQL);
                        st = made.get();
                    }
                    readIdentity = true;
                    // SCOPE_IDENTITY sees only inserts of its own scope, so it has to travel in
                    // the same batch as the insert.
                    ASQL += " SELECT SCOPE_IDENTITY()";
                }
                // SQL Server refuses explicit identity values unless this setting is on, and
                // allows it for one table per session, so it is switched off in the same batch.
                // For table T the text becomes "SET IDENTITY_INSERT T ON; ...;SET IDENTITY_INSERT
                // T OFF;".
                if (ASQLBuilder->IsNewWithID())
                    ASQL = "SET IDENTITY_INSERT " + ASQLBuilder->Table() + " ON; " + ASQL + ";" + "SET IDENTITY_INSERT " +
                           ASQLBuilder->Table() + " OFF;";
            }
            ++fActTransaction;
            if (st && readIdentity) {
                // Zeroed first, so a failure or an empty result cannot leave an earlier ID behind.
                // This branch does not touch LastCountOfAffectedRows.
                ASQLBuilder->SetInsertedAutoIncID(0);
                st->CommandText = ASQL;
                st->Open();
                if (!st->Eof()) ASQLBuilder->SetInsertedAutoIncID(st->GetFieldAsIntegerViaIndex(0));
                st->Close();
            } else if (st) {
                st->CommandText = ASQL;
                LastCountOfAffectedRows = st->ExecuteNoRecords();
            } else {
                LastCountOfAffectedRows = fDatabase->Execute(ASQL, {});
            }
            if (UseAutoTransactions) {
                // Splits long runs into batches. Counting from -1 with a limit of 10000, the first
                // commit comes at the 10002nd statement; after the reset to 0, each later one
                // comes after 10001 more.
                if (fActTransaction > fMaxTransaction) {
                    CommitTransaction();
                    BeginTransaction();
                    fActTransaction = 0;
                } else if (!InTransaction() && fDatabase->InTransaction()) {
                    fDatabase->CommitTrans();
                }
            } else if (ownTransaction && fDatabase->InTransaction()) {
                fDatabase->CommitTrans();
            }
            return true;
        } catch (const std::exception& e) {
            FailedAttempt(e);
            // A transaction opened before this attempt is left to whoever opened it.
            if (ownTransaction && fDatabase && fDatabase->InTransaction()) {
                try {
                    // If the base class has recorded the transaction, it must do the rollback so
                    // that its record matches the driver; one begun straight on the driver is
                    // undone there.
                    if (UseAutoTransactions && TQuorDSAdminBase::InTransaction())
                        RollbackTransaction();
                    else
                        fDatabase->RollbackTrans();
                } catch (const std::exception& e2) {
                    DebugLog("TQuorDSAdminADO: rollback failed: " + CleanMessage(e2.what()), 73);
                }
            }
            // Frees this attempt's dataset before the connection is closed.
            made.reset();
            // Same rules as for selects. A kept statement survives the disconnect, because it asks
            // its owner for the driver at each run.
            if (NumberOfRetries > 0 && DisconnectForRetry && attempt < NumberOfRetries) {
                try {
                    Disconnect();
                } catch (const std::exception& e2) {
                    Error = CleanMessage(e2.what());
                }
                RetryWait(SecondsBetweenRetries > 0 ? SecondsBetweenRetries * 1000 : 500);
            }
        }
    }
    // Reports the caller's text, without the additions made for the run.
    ReportSqlError(ASQLIn);
    return false;
}

bool TQuorDSAdminADO::TableExists(const std::string& aTableName, bool) {
    for (auto& t : GetTables())
        if (StringsEqual(t, aTableName, true)) return true;
    return false;
}

std::vector<std::string> TQuorDSAdminADO::GetTables() {
    Connect();
    if (!fDatabase) return {};
    return fDatabase->TableNames();
}

bool TQuorDSAdminADO::FieldExists(const std::string& aTableName, const std::string& aFieldName) {
    std::vector<std::string> names;
    GetFieldNames(aTableName, names);
    for (auto& n : names)
        if (StringsEqual(n, aFieldName, true)) return true;
    return false;
}

void TQuorDSAdminADO::GetFieldNames(const std::string& aTable, std::vector<std::string>& AStrings) {
    Connect();
    if (!fDatabase) return;
    // Appends: names already in the list stay, so FieldExists starts with an empty one.
    for (auto& n : fDatabase->ColumnNames(aTable)) AStrings.push_back(n);
}

bool TQuorDSAdminADO::DatabaseExists(const std::string& f) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as absent and does not throw.
    return std::filesystem::exists(f, ec);
}

bool TQuorDSAdminADO::IsValidDatabaseFile(const std::string& f) {
    std::error_code ec;
    auto size = std::filesystem::file_size(f, ec);
    // Tests the size alone: the content is not examined.
    return !ec && size > 0;
}

void TQuorDSAdminADO::CreateCatalog() {
    throw db::EDatabaseError("Creating a database file is not supported for this connection");
}

// In this class CreateCatalog throws, so the result is false with the reason in Error; a derived
// class that overrides it gets the rest of the sequence.
bool TQuorDSAdminADO::CreateDatabase(const std::string& aDatabaseFile, bool aSet) {
    try {
        // An empty file left at the path is removed first; a file with content is not deleted
        // here.
        if (DatabaseExists(aDatabaseFile) && !IsValidDatabaseFile(aDatabaseFile)) std::filesystem::remove(aDatabaseFile);
        CreateCatalog();
        if (aSet) SetDatabase(aDatabaseFile, false);
        return true;
    } catch (const std::exception& e) {
        Error = CleanMessage(e.what());
        return false;
    }
}

// Stores the login as a provider string, which DriverConnectionString later takes apart again.
// Quoting keeps a password such as "a;b" from being cut at the semicolon. Server "srv" and name
// "shop" give the DatabaseName "srv:shop".
bool TQuorDSAdminIB::SetDatabase(const std::string& AName, const std::string& AServer, const std::string& AUsername,
                                 const std::string& APassword, bool AConnect) {
    Provider = "SQLOLEDB.1";
    DatabaseName = AServer + ":" + AName;
    ConnectionString = "Provider=SQLOLEDB.1;Password=" + db::QuoteConnectionValue(APassword) +
                       ";Persist Security Info=True;User ID=" + db::QuoteConnectionValue(AUsername) +
                       ";Initial Catalog=" + db::QuoteConnectionValue(AName) +
                       ";Data Source=" + db::QuoteConnectionValue(AServer);
    return RebuildConnection(AConnect);
}

}  // namespace quor
