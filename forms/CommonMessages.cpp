/*
 * Maps a message number to its German source text and passes it to TranslateText, together with
 * two numbers and the values for its "#" marks. Each call overwrites Text completely.
 */
#include "forms/CommonMessages.h"

#include "xml/translation/LanguageTr.h"

namespace quor {

void GetCommonTranslation(int Id, const std::vector<std::string>& Params, std::string& Text) {
  // A missing parameter yields an empty string, so a short list is never read out of bounds.
  auto p = [&](size_t i) { return i < Params.size() ? Params[i] : std::string(); };
  const std::string crlf = "\r\n";
  switch (Id) {
    case 1000:
      Text = TranslateText("Die Datenbank konnte nicht erstellt werden. Überprüfen Sie, ob diese eventuell im "
                      "Hintergrund geöffnet ist.", 99, 200791);
      break;
    case 1001:
      // The second "#" stands directly between two sentences, so the second parameter is what
      // separates them.
      Text = TranslateText("Die Reporteinstellung 'Unterpositionen mit Hauptpositionen zusammenhalten' im Report "
                      "'#' widerspricht der Einstellung 'Einsatzelemente separat' des Projektcenters.#Damit "
                      "der Report ausgeführt werden kann, deaktivieren Sie bitte die Option "
                      "'Einsatzelemente separat' in den Projektcenter-Einstellungen.",
                      99, 207582, p(0), p(1));
      break;
    case 1002:
      Text = TranslateText("Der Einfluss von Schrauben wurde durch einen pauschalen Aufschlag von U=# gemäß EN "
                      "12631: 2012, Absatz 6.3.4 bereits berücksichtigt.", 0, 0, p(0));
      break;
    case 1003:
      Text = TranslateText("Der Einfluss von Schrauben wird berücksichtigt durch einen Aufschlag von U=", 99, 207744);
      break;
    case 2000: Text = TranslateText("Wollen Sie die Änderungen speichern?", 99, 204429); break;
    case 3000: Text = TranslateText("Ohne Vorgabe", 99, 10259); break;
    case 4000:
      Text = TranslateText("Die Datei \"#\" konnte wegen einer fehlerhaften Grafik nicht erzeugt werden.", 99,
                      209761, p(0));
      break;
    case 4001:
      // The four marks take two line breaks, the parameter and one more break: "EUR" appears on
      // its own line after a blank one, and the request follows on the next line.
      Text = TranslateText("Die Währung(en) sind ungültig:####Bitte legen Sie die Währung(en) wieder an.", 99,
                      210694, crlf, crlf, p(0), crlf);
      break;
    case 4002:
      Text = TranslateText("Der Druckauftrag konnte nicht gestartet werden. Überprüfen Sie die Verfügbarkeit des "
                      "Druckers!", 99, 203189);
      break;
    // Clears the text so that an unknown number does not leave the caller's old content standing.
    default: Text.clear(); break;
  }
}

}  // namespace quor
