/*
 * Answers requests for wizard texts by id, from a constant table that holds each text in four
 * languages. The first request copies the table into four hash maps, one per language, and these
 * stay unchanged until the program ends. A request reads the shared language number, picks the
 * matching map and turns to the English one when the result has nothing visible in it. Changing
 * the language is one atomic store that touches no map, so it may come before or after the first
 * request. It affects later requests only: strings already handed out keep the language they were
 * fetched in.
 */
#include "migration/TranslationResources.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace quor {
namespace {

// One text in its four languages. The rows of kTexts are filled by position, so the order of these
// members is the order of the columns there. Swapping two members without swapping the columns
// would still compile, because all four have the same type, and would show users the wrong
// language. The pointers refer to string literals, which live as long as the program, so a row
// owns nothing and needs no cleanup.
struct TextRow {
    // Key that callers pass to Find. Ids may have gaps, as between 6 and 9 or between 72 and 100,
    // because texts are found by key and not by position in the table. Each id must occur in one
    // row only, and an id in use must keep its meaning, since callers write the number directly,
    // as GetErrorText does with 47 and 58.
    int id;
    const char* de;
    // The column that has to be filled in each row: Find falls back to it for the other three
    // languages, and nothing stands behind it. A translation that is not ready yet can be "" in
    // its own column, and users of that language then see this text.
    const char* en;
    const char* fr;
    // As the last column, this one can be left out of a row without a compile error; it would then
    // be a null pointer, and building a std::string from null in the Dictionaries constructor is
    // undefined behaviour. A missing translation therefore has to be written as "", not omitted.
    const char* nl;
};

// Trailing blanks are part of the texts: callers append values to some of them.
constexpr TextRow kTexts[] = {
    {2, "Dieser Assistent unterstützt Sie dabei eine bestehende Installation an einen anderen Speicherort zu kopieren.",
     "This assistant supports you to copy an existing installation to another location.",
     "Cet assistant vous aide à copier une installation existante vers un autre emplacement.",
     "Deze assistent helpt u een bestaande installatie naar een andere locatie te kopiëren."},
    {3, "Bitte bedenken Sie, dass Ihre Projekte von diesem Vorgang ausgeschlossen sind. Diese müssen wie gewohnt aus Ihrem Programm exportieren und importieren.",
     "Please keep in mind that your projects are excluded from this process. They must be exported and imported with your programme as usual.",
     "Veuillez noter que vos projets sont exclus de cette opération. Ils doivent être exportés et importés avec votre programme comme d’habitude.",
     "Houd er rekening mee dat uw projecten van dit proces zijn uitgesloten. Deze moeten zoals gebruikelijk met uw programma worden geëxporteerd en geïmporteerd."},
    {4, "Der Speichervorgang kann nicht gestartet werden. Folgende Benutzer befinden sich noch im Programm:",
     "The saving process cannot be started. The following users are still logged in:",
     "La sauvegarde ne peut pas être lancée. Les utilisateurs suivants sont encore connectés :",
     "Het opslaan kan niet worden gestart. De volgende gebruikers zijn nog aangemeld:"},
    {5, "Um das Backup zu starten, müssen alle Benutzer abgemeldet sein.",
     "To start the backup, all users must be logged off.",
     "Pour lancer la sauvegarde, tous les utilisateurs doivent être déconnectés.",
     "Om de back-up te starten, moeten alle gebruikers afgemeld zijn."},
    {6, "Bitte wählen Sie das Zielverzeichnis aus.",
     "Please select the target directory.",
     "Please select the target directory.",
     "Selecteer de doeldirectory."},
    {9, "Bitte wählen Sie das Installationsverzeichnis aus.",
     "Please select the installation directory.",
     "Veuillez sélectionner le répertoire d’installation.",
     "Selecteer de installatiedirectory."},
    {10, "Das gewählte Verzeichnis beinhaltet keine gültige Installation.",
     "The chosen directory does not contain an installation.",
     "Le répertoire choisi ne contient pas d’installation.",
     "De gekozen directory bevat geen installatie."},
    {11, "Bitte wählen Sie das Zielverzeichnis, in dem die Installation gespeichert werden soll.",
     "Please select the destination directory in which the installation will be saved.",
     "Veuillez sélectionner le répertoire de destination dans lequel l’installation sera enregistrée.",
     "Selecteer de doeldirectory waarin de installatie wordt opgeslagen."},
    {12, "Ja", "Yes", "Oui", "Ja"},
    {13, "Nein", "No", "Non", "Nee"},
    {14, "Suche nach vorhanden Installationen", "Searching for existing installations",
     "Recherche des installations existantes", "Bestaande installaties worden gezocht"},
    {15, "Durchsuchen", "Browse", "Parcourir", "Doorzoeken"},
    {18, "Beenden", "Exit", "Terminer", "Exit"},
    {19, "Weiter", "Next", "Suivant", "Verder"},
    {20, "Zurück", "Back", "Retour", "Terug"},
    {22, "Sind Sie sicher, dass Sie das Programm beenden wollen?",
     "Are you sure you want to end the program?",
     "Voulez-vous vraiment quitter le programme ?",
     "Weet u zeker dat u het programma wilt beëindigen?"},
    {26, "Bei der Komprimierung der Installation ist ein Fehler aufgetreten: ",
     "An error occurred while compressing the installation: ",
     "Une erreur s’est produite lors de la compression de l’installation : ",
     "Bij het comprimeren van de installatie is een fout opgetreden: "},
    {28, "Beim Löschen der temporären Dateien ist ein Fehler aufgetreten: ",
     "An error occurred while deleting the temporary files: ",
     "Une erreur s’est produite lors de la suppression des fichiers temporaires : ",
     "Bij het verwijderen van de tijdelijke bestanden is een fout opgetreden: "},
    {30, "Ausgabeverzeichnis nicht gefunden.", "Output directory not found.",
     "Le répertoire de destination n’a pas été trouvé.", "Uitgangsdirectory niet gevonden."},
    {32, "Beim Kopieren der Dateien ist ein Fehler aufgetreten: ",
     "An error occurred while copying the files: ",
     "Une erreur s’est produite lors de la copie des fichiers : ",
     "Bij het kopiëren van de bestanden is een fout opgetreden: "},
    {34, "Dieser Vorgang kann ein paar Minuten andauern.", "This process may take some time.",
     "Cette opération peut prendre un certain temps.", "Dit proces kan enige tijd duren."},
    {35, "Das Verzeichnis existiert bereits.", "The directory already exists.",
     "Le répertoire existe déjà.", "De directory bestaat al."},
    {36, "Es wurden keine Installationsdateien gefunden.", "No installation files were found.",
     "Aucun fichier d’installation n’a été trouvé.", "Er zijn geen installatiebestanden gevonden."},
    {37, "Beim Extrahieren des Archives ist ein Fehler aufgetreten.",
     "An error occurred while extracting the archive.",
     "Une erreur s’est produite lors de l’extraction de l’archive.",
     "Bij het uitpakken van het archief is een fout opgetreden."},
    {39, "Wählen Sie ein Ausgabeverzeichnis.", "Select an output directory.",
     "Sélectionnez un répertoire de destination.", "Selecteer een uitvoerdirectory."},
    {47, "Die Integritätsprüfung ist fehlgeschlagen.", "The integrity check failed.",
     "La verification d’intégrité a échoué.", "De integriteitscontrole is mislukt."},
    {48, "Wollen Sie trotzdem fortfahren?", "Do you still want to continue?",
     "Voulez-vous quand même continuer ?", "Wilt u toch doorgaan?"},
    {52, "Das Kopieren der Dateien auf Ihren Computer wurde abgeschlossen.",
     "Finished copying the files to your computer.",
     "La copie des fichiers sur votre ordinateur est terminée.",
     "Het kopiëren van de bestanden naar uw computer is voltooid."},
    {53, "Klicken Sie auf \"Fertigstellen\", um die Installation abzuschließen.",
     "Click \"Finish\" to complete the installation. ",
     "Cliquez sur « Terminer » pour achever l’installation.",
     "Klik op \"Voltooien\" om de installatie af te ronden."},
    {54, "Fertigstellen", "Finish", "Terminer", "Voltooien"},
    {57, "Das Programm kann nicht installiert werden, da die angehängte Zip-Datei fehlt oder beschädigt ist. Bitte erstellen Sie eine neue Installation mit Quorvane Backup.",
     "The program cannot be installed because the attached zip file is missing or corrupt. Please create a new installation with Quorvane Backup.",
     "Le programme ne peut pas être installé car le fichier zip joint est manquant ou endommagé. Veuillez créer une nouvelle installation avec Quorvane Backup.",
     "Het programma kan niet worden geïnstalleerd, omdat het bijgevoegde zipbestand ontbreekt of beschadigd is. Maak een nieuwe installatie met Quorvane Backup."},
    {58, "Die folgenden Dateien weisen Unterschiede auf: ", "The following files have differences: ",
     "Les fichiers suivants présentent des différences : ", "De volgende bestanden vertonen verschillen: "},
    {59, "Auf dem Ziellaufwerk ist nicht genügend Speicherplatz vorhanden. Es wird benötigt: ",
     "Not enough space on the target device. Total space needed: ",
     "Espace insuffisant sur le support de destination. Espace total requis : ",
     "Onvoldoende ruimte op het doelapparaat. Totaal benodigde ruimte: "},
    {60, "Aufgrund eines Updates ist das Programm derzeit gesperrt. Sie können den Vorgang trotzdem starten, sollten jedoch sicherstellen, dass das Update bereits abgeschlossen ist. Wollen Sie fortfahren?",
     "The target directory is currently locked by a program update. You can continue the process if you are sure, that the update has finished. Do you want to continue?",
     "Le répertoire est actuellement verrouillé par une mise à jour du programme. Vous pouvez poursuivre si vous êtes sûr que la mise à jour est terminée. Voulez-vous continuer ?",
     "De directory is momenteel vergrendeld door een programma-update. U kunt doorgaan als u zeker weet dat de update is voltooid. Wilt u doorgaan?"},
    {61, "Das Speichern der Installation auf einem FAT32-Medium ist nicht möglich. Bitte formatieren Sie das Speichermedium als NTFS-Dateisystem. Bei Fragen wenden Sie sich bitte an Ihren IT-Administrator.",
     "It is not possible to save the installation on a FAT32 medium. Please format the memory device as NTFS file system. If you have any questions, please contact your IT administrator.",
     "Il n’est pas possible d’enregistrer l’installation sur un support FAT32. Veuillez formater le support en système de fichiers NTFS. Pour toute question, adressez-vous à votre administrateur informatique.",
     "Het is niet mogelijk de installatie op een FAT32-medium op te slaan. Formatteer het opslagmedium als NTFS-bestandssysteem. Neem bij vragen contact op met uw IT-beheerder."},
    {62, "Quorvane Backup", "Quorvane Backup", "Quorvane Backup", "Quorvane Backup"},
    {64, "Speichern", "Save", "Enregistrer", "Opslaan"},
    {65, "Die Installation wurde erfolgreich unter folgendem Ort gespeichert: ",
     "The installation was successfully saved to:",
     "L’installation a été enregistrée avec succès à l’emplacement suivant :",
     "De installatie is met succes opgeslagen op:"},
    {66, "Starten Sie die gespeicherte Anwendung auf Ihrem Home Office Arbeitsplatz. Die Installation wird nun auf Ihrem PC entpackt. Anschließend können Sie die Installation über die Desktop-Verknüpfung starten.",
     "Start the new created application on your home office computer. The installation will then be unpacked on your PC. Afterwards you can start the program via the desktop shortcut. ",
     "Lancez l’application créée sur votre poste de télétravail. L’installation sera alors décompressée sur votre PC. Vous pourrez ensuite démarrer le programme via le raccourci du bureau.",
     "Start de aangemaakte toepassing op uw thuiswerkcomputer. De installatie wordt dan op uw pc uitgepakt. Daarna kunt u het programma via de snelkoppeling op het bureaublad starten."},
    {67, "Bei Fragen hilft Ihnen unser Support gerne weiter: +49 721 9530-0",
     "If you have any questions, our support line will be glad to help: +49 721 9530-0",
     "Pour toute question, notre assistance se tient à votre disposition : +49 721 9530-0",
     "Bij vragen helpt onze supportafdeling u graag verder: +49 721 9530-0"},
    {68, "Die Installationsdateien werden erstellt.", "The installation files are being created.",
     "Les fichiers d’installation sont en cours de création.", "De installatiebestanden worden aangemaakt."},
    {69, "Das gewählte Ausgabeverzeichnis existiert nicht.", "The chosen directory does not exist.",
     "Le répertoire choisi n’existe pas.", "De gekozen directory bestaat niet."},
    {70, "Dateien werden in das Zielverzeichnis kopiert", "Copying files to target directory",
     "Copie des fichiers vers le répertoire de destination", "Bestanden worden naar de doeldirectory gekopieerd"},
    {71, "Dieser Assistent unterstützt Sie dabei Ihre Home Office Installation durchzuführen.",
     "This wizard helps you to complete your Home Office installation.",
     "Cet assistant vous aide à effectuer votre installation de télétravail.",
     "Deze wizard helpt u uw thuiswerkinstallatie uit te voeren."},
    {72, "Bitte wählen Sie das Zielverzeichnis, in dem die Installation gespeichert werden soll.",
     "Please select the directory into which the installation should be installed.",
     "Veuillez sélectionner le répertoire dans lequel l’installation doit être installée.",
     "Selecteer de directory waarin de installatie moet worden geïnstalleerd."},
    // Causes of refusals that guard against lost files and unsafe input.
    {100, "Diese Namen unterscheiden sich nur in der Groß-/Kleinschreibung und können unter Windows nicht nebeneinander bestehen:",
     "These names differ only in upper and lower case and cannot exist side by side on Windows:",
     "Ces noms ne diffèrent que par les majuscules et minuscules et ne peuvent pas coexister sous Windows :",
     "Deze namen verschillen alleen in hoofd- en kleine letters en kunnen onder Windows niet naast elkaar bestaan:"},
    {101, "Das Archiv enthält einen unzulässigen Dateinamen:", "The archive holds a file name that is not allowed:",
     "L’archive contient un nom de fichier non autorisé :", "Het archief bevat een niet-toegestane bestandsnaam:"},
    {102, "In dieses Verzeichnis kann nicht geschrieben werden:", "This directory cannot be written to:",
     "Impossible d’écrire dans ce répertoire :", "In deze directory kan niet worden geschreven:"},
    // Causes of a failed restore, shown under the general text of its step.
    {103, "Das Archiv ist mit einem anderen Kennwort geschützt (falsches Kennwort):",
     "The archive is protected with a different password (wrong password):",
     "L’archive est protégée par un autre mot de passe (mot de passe incorrect) :",
     "Het archief is met een ander wachtwoord beveiligd (onjuist wachtwoord):"},
    {104, "Das Archiv ist beschädigt, die Prüfsumme dieses Eintrags stimmt nicht:",
     "The archive is damaged, the checksum of this entry does not match:",
     "L’archive est endommagée, la somme de contrôle de cette entrée ne correspond pas :",
     "Het archief is beschadigd, de controlesom van dit item klopt niet:"},
    {105, "Das Archiv ist beschädigt, dieser Eintrag hat nicht die angegebene Größe:",
     "The archive is damaged, this entry is not the size it declares:",
     "L’archive est endommagée, cette entrée n’a pas la taille indiquée :",
     "Het archief is beschadigd, dit item heeft niet de opgegeven grootte:"},
    {106, "Das Archiv verwendet ein Komprimierungsverfahren, das dieses Programm nicht entpacken kann:",
     "The archive uses a compression method that this program cannot unpack:",
     "L’archive utilise une méthode de compression que ce programme ne peut pas décompresser :",
     "Het archief gebruikt een compressiemethode die dit programma niet kan uitpakken:"},
    {107, "Dieser Name ist für das Zielverzeichnis zu lang:", "This name is too long for the target directory:",
     "Ce nom est trop long pour le répertoire de destination :", "Deze naam is te lang voor de doeldirectory:"},
    {108, "Dieser Pfad wird zugleich als Datei und als Ordner gebraucht:",
     "This path is needed both as a file and as a folder:",
     "Ce chemin est requis à la fois comme fichier et comme dossier :",
     "Dit pad is zowel als bestand als als map nodig:"},
    {109, "Diese Einträge würden in dieselbe Datei entpackt:", "These entries would be unpacked into the same file:",
     "Ces entrées seraient décompressées dans le même fichier :",
     "Deze items zouden in hetzelfde bestand worden uitgepakt:"},
    {110, "Diese Startdatei konnte nicht angelegt werden:", "This start file could not be created:",
     "Ce fichier de démarrage n’a pas pu être créé :", "Dit startbestand kon niet worden aangemaakt:"},
    {111, "Die Installation wird in diesem Verzeichnis gespeichert:",
     "The installation will be installed into this directory:",
     "L’installation sera installée dans ce répertoire :", "De installatie wordt in deze directory geïnstalleerd:"},
    {112, "Diese Datei konnte nicht geschrieben werden:", "This file could not be written:",
     "Ce fichier n’a pas pu être écrit :", "Dit bestand kon niet worden geschreven:"},
    {113, "Dieser Teil des Zielverzeichnisses ist kein erreichbarer Ordner:",
     "This part of the target directory is not a folder that can be reached:",
     "Cette partie du répertoire de destination n’est pas un dossier accessible :",
     "Dit deel van de doeldirectory is geen bereikbare map:"},
    {114, "Die Zeichen * und ? sind in einem Zielverzeichnis nicht erlaubt:",
     "The characters * and ? are not allowed in a target directory:",
     "Les caractères * et ? ne sont pas autorisés dans un répertoire de destination :",
     "De tekens * en ? zijn niet toegestaan in een doeldirectory:"},
    {115, "Das Zielverzeichnis hat sich seit der Prüfung geändert, bitte prüfen Sie es erneut:",
     "The target directory has changed since it was checked, please check it again:",
     "Le répertoire de destination a changé depuis sa vérification, veuillez le vérifier à nouveau :",
     "De doeldirectory is sinds de controle gewijzigd, controleer deze opnieuw:"},
    {116, "Das Paket kann nicht gelesen werden:", "The package cannot be read:",
     "Le paquet ne peut pas être lu :", "Het pakket kan niet worden gelezen:"},
    // Copying a package onto a folder that others write to.
    {120, "Eine andere Sicherung schreibt gerade ein Paket dieses Namens in dieses Verzeichnis. Bitte versuchen Sie es erneut, wenn sie beendet ist:",
     "Another backup is writing a package of this name into this directory. Please try again once it has finished:",
     "Une autre sauvegarde écrit en ce moment un paquet de ce nom dans ce répertoire. Veuillez réessayer lorsqu’elle sera terminée :",
     "Een andere back-up schrijft op dit moment een pakket met deze naam in deze directory. Probeer het opnieuw zodra deze klaar is:"},
    {121, "Das bisherige Paket in diesem Verzeichnis wurde entfernt, um Platz für das neue zu schaffen.",
     "The earlier package in this directory was removed to make room for the new one.",
     "Le paquet précédent de ce répertoire a été supprimé pour faire de la place au nouveau.",
     "Het eerdere pakket in deze directory is verwijderd om ruimte te maken voor het nieuwe."},
    // The backup's output folder and temporary folder.
    {130, "Das Ausgabeverzeichnis liegt in der Installation, die gesichert wird:",
     "The output directory lies inside the installation that is being backed up:",
     "Le répertoire de sortie se trouve dans l’installation en cours de sauvegarde :",
     "De uitvoerdirectory ligt in de installatie waarvan een back-up wordt gemaakt:"},
    {131, "Die Sicherung würde sich selbst einpacken. Bitte wählen Sie ein Verzeichnis außerhalb dieser Installation:",
     "The backup would pack itself. Please choose a directory outside this installation:",
     "La sauvegarde s’inclurait elle-même. Veuillez choisir un répertoire en dehors de cette installation :",
     "De back-up zou zichzelf inpakken. Kies een directory buiten deze installatie:"},
    {132, "Im temporären Verzeichnis ist nicht genug Platz, um die Installation zu packen:",
     "The temporary folder has too little room to pack the installation:",
     "Le dossier temporaire n’a pas assez de place pour compresser l’installation :",
     "De tijdelijke map heeft te weinig ruimte om de installatie in te pakken:"},
    {133, "Dort benötigter Platz: ", "Room needed there: ", "Place nécessaire à cet endroit : ",
     "Daar benodigde ruimte: "},
    {134, "Diese Dateinamen kann keine Wiederherstellung anlegen. Bitte benennen Sie die Dateien um und sichern Sie erneut:",
     "No restore can create these file names. Please rename the files and back up again:",
     "Aucune restauration ne peut créer ces noms de fichiers. Veuillez renommer les fichiers et sauvegarder à nouveau :",
     "Geen herstel kan deze bestandsnamen aanmaken. Hernoem de bestanden en maak opnieuw een back-up:"},
    {135, "Diese Verknüpfungen führen in die Installation selbst oder über ihr Verzeichnis hinaus und können nicht gesichert werden. Bitte entfernen Sie sie und sichern Sie erneut:",
     "These links lead back into the installation or above its directory and cannot be backed up. Please remove them and back up again:",
     "Ces liens renvoient dans l’installation elle-même ou au-dessus de son répertoire et ne peuvent pas être sauvegardés. Veuillez les supprimer et sauvegarder à nouveau :",
     "Deze koppelingen leiden terug in de installatie of boven de directory ervan en kunnen niet worden geback-upt. Verwijder ze en maak opnieuw een back-up:"},
    {136, "Diese Verknüpfungen führen ins Leere (ihr Ziel fehlt). Bitte stellen Sie das Ziel wieder her oder entfernen Sie sie und sichern Sie erneut:",
     "These links lead nowhere (their target is missing). Please restore the target or remove them and back up again:",
     "Ces liens ne mènent nulle part (leur cible manque). Veuillez rétablir la cible ou les supprimer et sauvegarder à nouveau :",
     "Deze koppelingen leiden nergens heen (hun doel ontbreekt). Herstel het doel of verwijder ze en maak opnieuw een back-up:"},
    // Causes for users, named in their language; a medium is named by its kind or not at all.
    {137, "Diesen Namen nimmt der Datenträger nicht an:", "The medium does not accept this name:",
     "Le support n’accepte pas ce nom :", "De gegevensdrager accepteert deze naam niet:"},
    {138, "Datenträger: ", "Medium: ", "Support : ", "Gegevensdrager: "},
    {139, "Netzwerkfreigabe", "network share", "partage réseau", "netwerkshare"},
    {140, "Der Datenträger ist voll.", "The medium is full.", "Le support est plein.", "De gegevensdrager is vol."},
    {141, "Dafür fehlt Ihnen die Berechtigung.", "You lack the permission for this.",
     "Vous n’avez pas l’autorisation nécessaire.", "U hebt hiervoor geen toestemming."},
    {142, "Der Datenträger ist schreibgeschützt.", "The medium is write-protected.",
     "Le support est protégé en écriture.", "De gegevensdrager is tegen schrijven beveiligd."},
    {143, "Der Name ist zu lang.", "The name is too long.", "Le nom est trop long.", "De naam is te lang."},
    {144, "Der Datenträger antwortet nicht (Lesefehler, entfernt oder Verbindung getrennt).",
     "The medium does not answer (read error, removed or disconnected).",
     "Le support ne répond pas (erreur de lecture, retiré ou déconnecté).",
     "De gegevensdrager reageert niet (leesfout, verwijderd of verbinding verbroken)."},
    {145, "Dieser Pfad besteht nicht mehr.", "This path no longer exists.", "Ce chemin n’existe plus.",
     "Dit pad bestaat niet meer."},
    {146, "Systemfehler ", "System error ", "Erreur système ", "Systeemfout "},
    {147, "In diesem Verzeichnis kann kein Paketordner angelegt werden:", "Cannot create a package folder in this directory:",
     "Impossible de créer un dossier de paquet dans ce répertoire :", "In deze directory kan geen pakketmap worden aangemaakt:"},
    {148, "Die Installation konnte nicht gepackt werden.", "The installation could not be packed.",
     "L’installation n’a pas pu être compressée.", "De installatie kon niet worden ingepakt."},
    {149, "Der temporäre Paketordner konnte nicht entfernt werden:", "The temporary package folder could not be removed:",
     "Le dossier temporaire du paquet n’a pas pu être supprimé :", "De tijdelijke pakketmap kon niet worden verwijderd:"},
    {150, "Diesem Programm fehlt das Wiederherstellungsprogramm, das es dem Paket beilegt.",
     "This program lacks the restore program that it adds to the package.",
     "Il manque à ce programme le programme de restauration qu’il joint au paquet.",
     "Dit programma mist het herstelprogramma dat het aan het pakket toevoegt."},
    {151, "Der Desktop-Ordner wurde nicht gefunden.", "The desktop folder was not found.",
     "Le dossier du bureau est introuvable.", "De bureaubladmap is niet gevonden."},
};

using Dictionary = std::unordered_map<int, std::string>;

// The table in searchable form, one map per language from id to text. The four maps are filled
// from the same rows, so they hold the same set of ids: an untranslated text is a blank value, not
// an absent key. An id that is absent from one map is therefore absent from the English one too.
// The maps own copies of the texts as std::string.
struct Dictionaries {
    Dictionary de, en, fr, nl;
    // Runs once, on the first call of Tables, and costs one pass over the rows with four
    // insertions for each. If an allocation throws here, the static object in Tables counts as not
    // yet built, and the next call starts the construction again.
    Dictionaries() {
        // Rows are visited from top to bottom, which decides the winner if an id were to appear
        // twice: the upper row is kept in all four maps, so the languages cannot end up with texts
        // from different rows.
        for (const auto& row : kTexts) {
            // emplace inserts only when the key is new and leaves an existing entry alone. A
            // second row with id 12, for example, would be dropped without an error and "Ja" would
            // stay. A new text thus needs an unused id, or it will not show up. The literal is
            // copied up to its terminating zero, with its trailing blanks.
            de.emplace(row.id, row.de);
            en.emplace(row.id, row.en);
            fr.emplace(row.id, row.fr);
            // A further language needs a change in five places that belong together: a column in
            // TextRow, its text in each row, a map in Dictionaries, an insertion here and a case
            // in Find. If only the case is missing, the new texts are loaded but users still get
            // English.
            nl.emplace(row.id, row.nl);
        }
    }
};

// Gives access to the one set of maps and builds it on first use. Because construction happens on
// demand, even an initialiser of a global object elsewhere may ask for a text without depending on
// the order in which source files are initialised. The reference stays valid until static objects
// are destroyed at program exit, so callers need not copy the maps.
const Dictionaries& Tables() {
    // The language guarantees that a local static is built once, even when two threads get here
    // together: the second waits until the first has finished. This matters because texts are also
    // requested from the package-copy task. After that the maps are const and only read, so
    // concurrent lookups need no lock. Code that added or changed entries later would break this
    // and would need a lock of its own.
    static const Dictionaries tables;
    return tables;
}

// Read from the package-copy task too, hence atomic.
std::atomic<std::uint8_t> gLanguage{0};

// Fetches one text from one map and leaves the choice of language and the fallback to Find. An
// unknown id gives an empty string, the same result as a text stored as "", so one blank test in
// Find covers both cases.
std::string Lookup(const Dictionary& dict, int id) {
    // Uses find because operator[] is not available on a const map; it would insert an empty text
    // for each unknown id and so change maps that several threads read at once.
    auto it = dict.find(id);
    // The end iterator must not be dereferenced, so it is tested first. The text is returned by
    // value: GetErrorText and other callers can append to their copy without altering the table.
    return it == dict.end() ? std::string() : it->second;
}

// Tells whether a text has nothing visible in it. Bytes from 0 to 32 count as blank, which covers
// space, tab, CR, LF and the other control characters below the space. An empty string is blank as
// well, because all_of is true for an empty range. So "" and " \t" are blank, while "OK " is not,
// since 'O' is 79.
bool IsBlank(const std::string& s) {
    // The cast matters where char is signed: a byte such as 0xC3, found in UTF-8 text with
    // accents, would be -61 there and pass as blank, while as unsigned it is 195 and counts as
    // visible. The test stops at the first visible byte, so for ordinary texts it usually looks at
    // one character.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

}  // namespace

// Picks the map for the current language, looks the id up and tries English if the result is
// blank. With language 3, id 12 gives "Oui" at the first attempt. With language 12, id 7 has no
// row, so the Dutch and the English lookup both miss and the result is "". The text is only tested
// for blanks, not trimmed: id 133 keeps the blank after its colon, to which a value can be
// appended.
std::string TTranslationResources::Find(int aIndex) {
    const auto& t = Tables();
    // English is set before the switch, so the numbers 0 and 2 and unknown ones need no case of
    // their own and the pointer is valid on each path. It is a pointer because it has to be
    // redirected; assigning to a reference would try to overwrite the map itself.
    const Dictionary* dict = &t.en;
    // The language is read once per call, so a change made by another thread meanwhile cannot
    // affect the choice halfway through. Two separate calls may still see different languages if
    // SetLanguage runs between them, which matters to callers that join several texts.
    switch (gLanguage.load()) {
        case 1: dict = &t.de; break;
        case 3: dict = &t.fr; break;
        // The case labels are language numbers, not column positions: Dutch is the fourth column
        // but has the number 12.
        case 12: dict = &t.nl; break;
        // Any other number, 200 for instance, keeps the English preset and raises no error.
        default: break;
    }
    std::string text = Lookup(*dict, aIndex);
    // With the rows as they stand, each column has visible text, so this second lookup runs only
    // for ids without a row. It also serves a future row with "" or " " as its translation. If
    // English is already the current language, the same lookup is repeated with the same result,
    // so no special case is needed. There is no further fallback after it.
    if (IsBlank(text)) text = Lookup(t.en, aIndex);
    return text;
}

// Stores the number unchecked, since Find decides what it stands for. No map is rebuilt or
// reloaded, which makes a switch cheap at any time, but texts already placed in a window stay as
// they are until the caller fetches them again.
void TTranslationResources::SetLanguage(std::uint8_t aLanguage) { gLanguage.store(aLanguage); }

// Returns the number as it was stored, not the language that Find really uses. After
// SetLanguage(7) this gives 7 although the texts are English, so code that needs to know whether
// English is shown must treat each number other than 1, 3 and 12 as English.
std::uint8_t TTranslationResources::Language() { return gLanguage.load(); }

}  // namespace quor
