// A SQLite database opened through Qt's SQL module: the driver makes the file.
bool OpenLocal(const QString& aFile) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "local");
    db.setDatabaseName(aFile);
    return db.open();
}
