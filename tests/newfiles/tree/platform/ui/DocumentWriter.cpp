// A text document written out by Qt: by name, and into a device the caller holds.
void ExportByName(const QString& aName, QTextDocument& aDocument) {
    QTextDocumentWriter writer(aName);
    writer.write(&aDocument);
}
void ExportLater(const QString& aName, QTextDocument& aDocument) {
    QTextDocumentWriter later;
    later.setFileName(aName);
    later.write(&aDocument);
}
void ExportToBuffer(QBuffer& aBuffer, QTextDocument& aDocument) {
    QTextDocumentWriter toBuffer(&aBuffer, "ODF");
    toBuffer.write(&aDocument);
}
