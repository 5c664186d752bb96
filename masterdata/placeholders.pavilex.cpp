/*
 * Turns "&" placeholders into text from three sources: numbers go to a few built-in cases or to an
 * external library, "RAL" names to the colour table, and other names to the country table. A token
 * loses its marker, is tried as a number, then as a name, and what is found there is mostly passed
 * through one translation helper. The complete dictionary is built on demand per tools object,
 * while library, translators and table dictionaries are shared by the process. Each shared group
 * has its own lock, and the translator lock is the innermost: it may be taken while another is
 * held, not the other way round.
 */
#include "masterdata/placeholders.pavilex.h"

#include <algorithm>
#include <map>

#include "base/Basics.Routines.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "files/quorsystem.h"
#include "files/quorver.h"
#include "platform/os/DynamicLibrary.h"
#include "platform/os/PathResolve.h"
#include "platform/regex/RegExpr.h"
#include "xml/translation/LanguageTr.h"
#include "xml/yqxml.h"

namespace quor {

// Read at every translation into lg_Standard: set, the output language is used, otherwise the
// normal one. Changing it has no effect on dictionaries that are already built, because they hold
// finished texts.
std::atomic<bool> PlaceholderOutputLanguageFlag{false};

namespace {

// RAL Classic colour names; text ids one per row in key order, the last row is no colour.
constexpr TRalColourRow kRal[] = {
    {1000, "Grünbeige", 204434},
    {1001, "Beige", 204435},
    {1002, "Sandgelb", 204436},
    {1003, "Signalgelb", 204437},
    {1004, "Goldgelb", 204438},
    {1005, "Honiggelb", 204439},
    {1006, "Maisgelb", 204440},
    {1007, "Narzissengelb", 204441},
    {1011, "Braunbeige", 204442},
    {1012, "Zitronengelb", 204443},
    {1013, "Perlweiß", 204444},
    {1014, "Elfenbein", 204445},
    {1015, "Hellelfenbein", 204446},
    {1016, "Schwefelgelb", 204447},
    {1017, "Safrangelb", 204448},
    {1018, "Zinkgelb", 204449},
    {1019, "Graubeige", 204450},
    {1020, "Olivgelb", 204451},
    {1021, "Rapsgelb", 204452},
    {1023, "Verkehrsgelb", 204453},
    {1024, "Ockergelb", 204454},
    {1026, "Leuchtgelb", 204455},
    {1027, "Currygelb", 204456},
    {1028, "Melonengelb", 204457},
    {1032, "Ginstergelb", 204458},
    {1033, "Dahliengelb", 204459},
    {1034, "Pastellgelb", 204460},
    {1035, "Perlbeige", 204461},
    {1036, "Perlgold", 204462},
    {1037, "Sonnengelb", 204463},
    {2000, "Gelborange", 204464},
    {2001, "Rotorange", 204465},
    {2002, "Blutorange", 204466},
    {2003, "Pastellorange", 204467},
    {2004, "Reinorange", 204468},
    {2005, "Leuchtorange", 204469},
    {2007, "Leuchthellorange", 204470},
    {2008, "Hellrotorange", 204471},
    {2009, "Verkehrsorange", 204472},
    {2010, "Signalorange", 204473},
    {2011, "Tieforange", 204474},
    {2012, "Lachsorange", 204475},
    {2013, "Perlorange", 204476},
    {3000, "Feuerrot", 204477},
    {3001, "Signalrot", 204478},
    {3002, "Karminrot", 204479},
    {3003, "Rubinrot", 204480},
    {3004, "Purpurrot", 204481},
    {3005, "Weinrot", 204482},
    {3007, "Schwarzrot", 204483},
    {3009, "Oxidrot", 204484},
    {3011, "Braunrot", 204485},
    {3012, "Beigerot", 204486},
    {3013, "Tomatenrot", 204487},
    {3014, "Altrosa", 204488},
    {3015, "Hellrosa", 204489},
    {3016, "Korallenrot", 204490},
    {3017, "Rosé", 204491},
    {3018, "Erdbeerrot", 204492},
    {3020, "Verkehrsrot", 204493},
    {3022, "Lachsrot", 204494},
    {3024, "Leuchtrot", 204495},
    {3026, "Leuchthellrot", 204496},
    {3027, "Himbeerrot", 204497},
    {3031, "Orientrot", 204498},
    {3032, "Perlrubinrot", 204499},
    {3033, "Perlrosa", 204500},
    {4001, "Rotlila", 204501},
    {4002, "Rotviolett", 204502},
    {4003, "Erikaviolett", 204503},
    {4004, "Bordeauxviolett", 204504},
    {4005, "Blaulila", 204505},
    {4006, "Verkehrspurpur", 204506},
    {4007, "Purpurviolett", 204507},
    {4008, "Signalviolett", 204508},
    {4009, "Pastellviolett", 204509},
    {4010, "Telemagenta", 204510},
    {4011, "Perlviolett", 204511},
    {4012, "Perlbrombeer", 204512},
    {5000, "Violettblau", 204513},
    {5001, "Grünblau", 204514},
    {5002, "Ultramarinblau", 204515},
    {5003, "Saphirblau", 204516},
    {5004, "Schwarzblau", 204517},
    {5005, "Signalblau", 204518},
    {5007, "Brillantblau", 204519},
    {5008, "Graublau", 204520},
    {5009, "Azurblau", 204521},
    {5010, "Enzianblau", 204522},
    {5011, "Stahlblau", 204523},
    {5012, "Lichtblau", 204524},
    {5013, "Kobaltblau", 204525},
    {5014, "Taubenblau", 204526},
    {5015, "Himmelblau", 204527},
    {5017, "Verkehrsblau", 204528},
    {5018, "Türkisblau", 204529},
    {5019, "Capriblau", 204530},
    {5020, "Ozeanblau", 204531},
    {5021, "Wasserblau", 204532},
    {5022, "Nachtblau", 204533},
    {5023, "Fernblau", 204534},
    {5024, "Pastellblau", 204535},
    {5025, "Perlenzian", 204536},
    {5026, "Perlnachtblau", 204537},
    {6000, "Patinagrün", 204538},
    {6001, "Smaragdgrün", 204539},
    {6002, "Laubgrün", 204540},
    {6003, "Olivgrün", 204541},
    {6004, "Blaugrün", 204542},
    {6005, "Moosgrün", 204543},
    {6006, "Grauoliv", 204544},
    {6007, "Flaschengrün", 204545},
    {6008, "Braungrün", 204546},
    {6009, "Tannengrün", 204547},
    {6010, "Grasgrün", 204548},
    {6011, "Resedagrün", 204549},
    {6012, "Schwarzgrün", 204550},
    {6013, "Schilfgrün", 204551},
    {6014, "Gelboliv", 204552},
    {6015, "Schwarzoliv", 204553},
    {6016, "Türkisgrün", 204554},
    {6017, "Maigrün", 204555},
    {6018, "Gelbgrün", 204556},
    {6019, "Weißgrün", 204557},
    {6020, "Chromoxidgrün", 204558},
    {6021, "Blaßgrün", 204559},
    {6022, "Braunoliv", 204560},
    {6024, "Verkehrsgrün", 204561},
    {6025, "Farngrün", 204562},
    {6026, "Opalgrün", 204563},
    {6027, "Lichtgrün", 204564},
    {6028, "Kieferngrün", 204565},
    {6029, "Minzgrün", 204566},
    {6032, "Signalgrün", 204567},
    {6033, "Minttürkis", 204568},
    {6034, "Pastelltürkis", 204569},
    {6035, "Perlgrün", 204570},
    {6036, "Perlopalgrün", 204571},
    {7000, "Fehgrau", 204572},
    {7001, "Silbergrau", 204573},
    {7002, "Olivgrau", 204574},
    {7003, "Moosgrau", 204575},
    {7004, "Signalgrau", 204576},
    {7005, "Mausgrau", 204577},
    {7006, "Beigegrau", 204578},
    {7008, "Khakigrau", 204579},
    {7009, "Grüngrau", 204580},
    {7010, "Zeltgrau", 204581},
    {7011, "Eisengrau", 204582},
    {7012, "Basaltgrau", 204583},
    {7013, "Braungrau", 204584},
    {7015, "Schiefergrau", 204585},
    {7016, "Anthrazitgrau", 204586},
    {7021, "Schwarzgrau", 204587},
    {7022, "Umbragrau", 204588},
    {7023, "Betongrau", 204589},
    {7024, "Graphitgrau", 204590},
    {7026, "Granitgrau", 204591},
    {7030, "Steingrau", 204592},
    {7031, "Blaugrau", 204593},
    {7032, "Kieselgrau", 204594},
    {7033, "Zementgrau", 204595},
    {7034, "Gelbgrau", 204596},
    {7035, "Lichtgrau", 204597},
    {7036, "Platingrau", 204598},
    {7037, "Staubgrau", 204599},
    {7038, "Achatgrau", 204600},
    {7039, "Quarzgrau", 204601},
    {7040, "Fenstergrau", 204602},
    {7042, "Verkehrsgrau A", 204603},
    {7043, "Verkehrsgrau B", 204604},
    {7044, "Seidengrau", 204605},
    {7045, "Telegrau 1", 204606},
    {7046, "Telegrau 2", 204607},
    {7047, "Telegrau 4", 204608},
    {7048, "Perlmausgrau", 204609},
    {8000, "Grünbraun", 204610},
    {8001, "Ockerbraun", 204611},
    {8002, "Signalbraun", 204612},
    {8003, "Lehmbraun", 204613},
    {8004, "Kupferbraun", 204614},
    {8007, "Rehbraun", 204615},
    {8008, "Olivbraun", 204616},
    {8011, "Nußbraun", 204617},
    {8012, "Rotbraun", 204618},
    {8014, "Sepiabraun", 204619},
    {8015, "Kastanienbraun", 204620},
    {8016, "Mahagonibraun", 204621},
    {8017, "Schokoladenbraun", 204622},
    {8019, "Graubraun", 204623},
    {8022, "Schwarzbraun", 204624},
    {8023, "Orangebraun", 204625},
    {8024, "Beigebraun", 204626},
    {8025, "Blaßbraun", 204627},
    {8028, "Terrabraun", 204628},
    {8029, "Perlkupfer", 204629},
    {9001, "Crèmeweiß", 204630},
    {9002, "Grauweiß", 204631},
    {9003, "Signalweiß", 204632},
    {9004, "Signalschwarz", 204633},
    {9005, "Tiefschwarz", 204634},
    {9006, "Weißaluminium", 204635},
    {9007, "Graualuminium", 204636},
    {9010, "Reinweiß", 204637},
    {9011, "Graphitschwarz", 204638},
    {9016, "Verkehrsweiß", 204639},
    {9017, "Verkehrsschwarz", 204640},
    {9018, "Papyrusweiß", 204641},
    {9022, "Perlhellgrau", 204642},
    {9023, "Perldunkelgrau", 204643},
    {9024, "Kalkulatorischer Verschnitt", 204838},
};
// Stops the build when a row is lost or doubled. The 210 colours carry the ids 204434 to 204643
// and the calculation row has an id of its own, which gives 211. Order and ids themselves are not
// checked.
static_assert(std::size(kRal) == 211);

// Country short names in table order; the names follow the usual German short forms.
constexpr TCountryRow kCountries[] = {
    {"AF", "Afghanistan", 201153},
    {"AX", "Åland", 201154},
    {"AL", "Albanien", 201155},
    {"DZ", "Algerien", 201156},
    {"AS", "Amerikanisch-Samoa", 201157},
    {"AD", "Andorra", 201158},
    {"AO", "Angola", 201159},
    {"AI", "Anguilla", 201160},
    {"AQ", "Antarktis", 201161},
    {"AG", "Antigua und Barbuda", 201162},
    {"AR", "Argentinien", 201163},
    {"AM", "Armenien", 201164},
    {"AW", "Aruba", 201165},
    {"AU", "Australien", 201166},
    {"AT", "Österreich", 201167},
    {"AZ", "Aserbaidschan", 201168},
    {"BS", "Bahamas", 201169},
    {"BH", "Bahrain", 201170},
    {"BD", "Bangladesch", 201171},
    {"BB", "Barbados", 201172},
    {"BY", "Weißrussland", 201173},
    {"BE", "Belgien", 201174},
    {"BZ", "Belize", 201175},
    {"BJ", "Benin", 201176},
    {"BM", "Bermuda", 201177},
    {"BT", "Bhutan", 201178},
    {"BO", "Bolivien", 201179},
    {"BQ", "Besondere Gemeinde (Niederlande)", 201180},
    {"BA", "Bosnien und Herzegowina", 201181},
    {"BW", "Botsuana", 201182},
    {"BV", "Bouvetinsel", 201183},
    {"BR", "Brasilien", 201184},
    {"IO", "Britisches Territorium im Indischen Ozean", 201185},
    {"BN", "Brunei", 201186},
    {"BG", "Bulgarien", 201187},
    {"BF", "Burkina Faso", 201188},
    {"BI", "Burundi", 201189},
    {"KH", "Kambodscha", 201190},
    {"CM", "Kamerun", 201191},
    {"CA", "Kanada", 201192},
    {"CV", "Kap Verde", 201193},
    {"KY", "Cayman Islands", 201194},
    {"CF", "Zentralafrikanische Republik", 201195},
    {"TD", "Tschad", 201196},
    {"CL", "Chile", 201197},
    {"CN", "Volksrepublik China", 201198},
    {"CX", "Weihnachtsinsel (Australien)", 201199},
    {"CC", "Kokosinseln", 201200},
    {"CO", "Kolumbien", 201201},
    {"KM", "Komoren", 201202},
    {"CG", "Kongo", 201203},
    {"CD", "Demokratische Republik Kongo", 201204},
    {"CK", "Cookinseln", 201205},
    {"CR", "Costa Rica", 201206},
    {"CI", "Elfenbeinküste", 201207},
    {"HR", "Kroatien", 201208},
    {"CU", "Kuba", 201209},
    {"CW", "Curaçao", 201210},
    {"CY", "Republik Zypern", 201211},
    {"CZ", "Tschechien", 201212},
    {"DK", "Dänemark", 201213},
    {"DJ", "Dschibuti", 201214},
    {"DM", "Dominica", 201215},
    {"DO", "Dominikanische Republik", 201216},
    {"EC", "Ecuador", 201217},
    {"EG", "Ägypten", 201218},
    {"SV", "El Salvador", 201219},
    {"GQ", "Äquatorialguinea", 201220},
    {"ER", "Eritrea", 201221},
    {"EE", "Estland", 201222},
    {"ET", "Äthiopien", 201223},
    {"FK", "Falklandinseln", 201224},
    {"FO", "Färöer", 201225},
    {"FJ", "Fidschi", 201226},
    {"FI", "Finnland", 201227},
    {"FR", "Frankreich", 201228},
    {"GF", "Französisch-Guyana", 201229},
    {"PF", "Französisch-Polynesien", 201230},
    {"TF", "Französische Süd- und Antarktisgebiete", 201231},
    {"GA", "Gabun", 201232},
    {"GM", "Gambia", 201233},
    {"GE", "Georgien", 201234},
    {"DE", "Deutschland", 201235},
    {"GH", "Ghana", 201236},
    {"GI", "Gibraltar", 201237},
    {"GR", "Griechenland", 201238},
    {"GL", "Grönland", 201239},
    {"GD", "Grenada", 201240},
    {"GP", "Guadeloupe", 201241},
    {"GU", "Guam", 201242},
    {"GT", "Guatemala", 201243},
    {"GG", "Guernsey", 201244},
    {"GN", "Guinea", 201245},
    {"GW", "Guinea-Bissau", 201246},
    {"GY", "Guyana", 201247},
    {"HT", "Haiti", 201248},
    {"HM", "Heard und McDonaldinseln", 201249},
    {"VA", "Vatikanstadt", 201250},
    {"HN", "Honduras", 201251},
    {"HK", "Hongkong", 201252},
    {"HU", "Ungarn", 201253},
    {"IS", "Island", 201254},
    {"IN", "Indien", 201255},
    {"ID", "Indonesien", 201256},
    {"IR", "Iran", 201257},
    {"IQ", "Irak", 201258},
    {"IE", "Irland", 201259},
    {"IM", "Insel Man", 201260},
    {"IL", "Israel", 201261},
    {"IT", "Italien", 201262},
    {"JM", "Jamaika", 201263},
    {"JP", "Japan", 201264},
    {"JE", "Jersey", 201265},
    {"JO", "Jordanien", 201266},
    {"KZ", "Kasachstan", 201267},
    {"KE", "Kenia", 201268},
    {"KI", "Kiribati", 201269},
    {"KP", "Nordkorea", 201270},
    {"KR", "Südkorea", 201271},
    {"KW", "Kuwait", 201272},
    {"KG", "Kirgisistan", 201273},
    {"LA", "Laos", 201274},
    {"LV", "Lettland", 201275},
    {"LB", "Libanon", 201276},
    {"LS", "Lesotho", 201277},
    {"LR", "Liberia", 201278},
    {"LY", "Libyen", 201279},
    {"LI", "Liechtenstein", 201280},
    {"LT", "Litauen", 201281},
    {"LU", "Luxemburg", 201282},
    {"MO", "Macao", 201283},
    {"MK", "Mazedonien", 201284},
    {"MG", "Madagaskar", 201285},
    {"MW", "Malawi", 201286},
    {"MY", "Malaysia", 201287},
    {"MV", "Malediven", 201288},
    {"ML", "Mali", 201289},
    {"MT", "Malta", 201290},
    {"MH", "Marshallinseln", 201291},
    {"MQ", "Martinique", 201292},
    {"MR", "Mauretanien", 201293},
    {"MU", "Mauritius", 201294},
    {"YT", "Mayotte", 201295},
    {"MX", "Mexiko", 201296},
    {"FM", "Mikronesien", 201297},
    {"MD", "Republik Moldau", 201298},
    {"MC", "Monaco", 201299},
    {"MN", "Mongolei", 201300},
    {"ME", "Montenegro", 201301},
    {"MS", "Montserrat", 201302},
    {"MA", "Marokko", 201303},
    {"MZ", "Mosambik", 201304},
    {"MM", "Myanmar", 201305},
    {"NA", "Namibia", 201306},
    {"NR", "Nauru", 201307},
    {"NP", "Nepal", 201308},
    {"NL", "Niederlande", 201309},
    {"NC", "Neukaledonien", 201310},
    {"NZ", "Neuseeland", 201311},
    {"NI", "Nicaragua", 201312},
    {"NE", "Niger", 201313},
    {"NG", "Nigeria", 201314},
    {"NU", "Niue", 201315},
    {"NF", "Norfolkinsel", 201316},
    {"MP", "Nördliche Marianen", 201317},
    {"NO", "Norwegen", 201318},
    {"OM", "Oman", 201319},
    {"PK", "Pakistan", 201320},
    {"PW", "Palau", 201321},
    {"PS", "Staat Palästina", 201322},
    {"PA", "Panama", 201323},
    {"PG", "Papua-Neuguinea", 201324},
    {"PY", "Paraguay", 201325},
    {"PE", "Peru", 201326},
    {"PH", "Philippinen", 201327},
    {"PN", "Pitcairninseln", 201328},
    {"PL", "Polen", 201329},
    {"PT", "Portugal", 201330},
    {"PR", "Puerto Rico", 201331},
    {"QA", "Katar", 201332},
    {"RE", "Réunion", 201333},
    {"RO", "Rumänien", 201334},
    {"RU", "Russland", 201335},
    {"RW", "Ruanda", 201336},
    {"BL", "Saint-Barthélemy", 201337},
    {"SH", "St. Helena, Ascension und Tristan da Cunha", 201338},
    {"KN", "St. Kitts und Nevis", 201339},
    {"LC", "St. Lucia", 201340},
    {"MF", "Saint-Martin", 201341},
    {"PM", "St. Pierre und Miquelon", 201342},
    {"VC", "St. Vincent und die Grenadinen", 201343},
    {"WS", "Samoa", 201344},
    {"SM", "San Marino", 201345},
    {"ST", "São Tomé und Príncipe", 201346},
    {"SA", "Saudi-Arabien", 201347},
    {"SN", "Senegal", 201348},
    {"RS", "Serbien", 201349},
    {"SC", "Seychellen", 201350},
    {"SL", "Sierra Leone", 201351},
    {"SG", "Singapur", 201352},
    {"SX", "Sint Maarten", 201353},
    {"SK", "Slowakei", 201354},
    {"SI", "Slowenien", 201355},
    {"SB", "Salomoninseln", 201356},
    {"SO", "Somalia", 201357},
    {"ZA", "Südafrika", 201358},
    {"GS", "Südgeorgien und die Südlichen Sandwichinseln", 201359},
    {"SS", "Südsudan", 201360},
    {"ES", "Spanien", 201361},
    {"LK", "Sri Lanka", 201362},
    {"SD", "Sudan", 201363},
    {"SR", "Suriname", 201364},
    {"SJ", "Svalbard und Jan Mayen", 201365},
    {"SZ", "Swasiland", 201366},
    {"SE", "Schweden", 201367},
    {"CH", "Schweiz", 201368},
    {"SY", "Syrien", 201369},
    {"TW", "Republik China", 201370},
    {"TJ", "Tadschikistan", 201371},
    {"TZ", "Tansania", 201372},
    {"TH", "Thailand", 201373},
    {"TL", "Osttimor", 201374},
    {"TG", "Togo", 201375},
    {"TK", "Tokelau", 201376},
    {"TO", "Tonga", 201377},
    {"TT", "Trinidad und Tobago", 201378},
    {"TN", "Tunesien", 201379},
    {"TR", "Türkei", 201380},
    {"TM", "Turkmenistan", 201381},
    {"TC", "Turks- und Caicosinseln", 201382},
    {"TV", "Tuvalu", 201383},
    {"UG", "Uganda", 201384},
    {"UA", "Ukraine", 201385},
    {"AE", "Vereinigte Arabische Emirate", 201386},
    {"GB", "Vereinigtes Königreich", 201387},
    {"US", "Vereinigte Staaten", 201388},
    {"UM", "United States Minor Outlying Islands", 201389},
    {"UY", "Urugay", 201390},
    {"UZ", "Usbekistan", 201391},
    {"VU", "Vanuatu", 201392},
    {"VE", "Venezuela", 201393},
    {"VN", "Vietnam", 201394},
    {"VG", "Britische Jungferninseln", 201395},
    {"VI", "Amerikanische Jungferninseln", 201396},
    {"WF", "Wallis und Futuna", 201397},
    {"EH", "Westsahara", 201398},
    {"YE", "Jemen", 201399},
    {"ZM", "Sambia", 201400},
    {"ZW", "Simbabwe", 201401},
};
// The ids run from 201153 in the first row to 201401 in the last, which makes 249. A row inserted
// in the middle needs its own id, as the id is stored in the row and not derived from its
// position.
static_assert(std::size(kCountries) == 249);

// Process-wide state of the tools. The locks always exist, so that a numbered lookup is safe
// whatever has or has not been initialised.
struct TShared {
    std::mutex LibraryLock;  // binding and use of the library, translation of its answer included
    os::TDynamicLibrary Library;
    // Points into the loaded library, so it is valid only while Library stays loaded; null means
    // that every number handed to the library is unknown.
    TPlaceholderIndexToA Entry = nullptr;
    // Set by the first attempt, successful or not, and cleared only by FreeResources.
    bool BindTried = false;
    // Empty means the folder of the running module.
    std::string LibraryFolder;

    // Guards the map and also the use of the translators in it. It is taken while LibraryLock or
    // DictionaryLock is held, so code holding it must not ask for either of them, or two threads
    // could block each other.
    std::mutex TranslatorLock;
    std::map<tLanguageEnum, std::unique_ptr<TPavilexTranslator>> Translators;

    // Guards building and reading of the two table dictionaries, whose keys carry no marker. It
    // stays locked while their texts are translated.
    std::mutex DictionaryLock;
    std::unique_ptr<TPlaceholderDictionary> Countries;
    std::unique_ptr<TPlaceholderDictionary> Ral;
};

// The state is created on the first call, and the language guarantees that this happens once even
// when several threads arrive together.
TShared& Shared() {
    static TShared s;
    return s;
}

// Decimal, optional sign, leading zeros allowed; false unless it fits 32 bits.
bool ParseInt32(std::string_view s, int32_t& value) {
    // On failure the caller's value is left untouched. "007" gives 7 and "-5" gives -5, while an
    // empty text, a lone sign or any other character gives false.
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // Checked after every digit, so v is at most 2147483648 before the next multiplication and
        // the 64-bit value cannot overflow, however long the digits run. The extra 1 lets the
        // digits of -2147483648 through.
        if (v > int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) v = -v;
    // Needed in addition to the check in the loop: "2147483648" without a minus sign passes there
    // and is refused here.
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

std::string TranslateByLanguage(const std::string& source, int32_t textType, int32_t textId, tLanguageEnum lang) {
    // The standard language is resolved by the global translation functions and needs neither a
    // translator of its own nor the lock.
    if (lang == lg_Standard)
        return PlaceholderOutputLanguageFlag.load() ? TranslateTextOutputLanguage(source, textType, textId)
                                                    : TranslateText(source, textType, textId);
    // The source texts in the tables are German already, so they are returned as they are, and the
    // ids are not used.
    if (lang == lg_Deutsch) return source;
    // One translator per foreign language asked for, so that threads asking for different
    // languages neither rebuild nor free a translator another thread is using.
    TShared& s = Shared();
    // Held until GetText has returned. InitPlaceHolderTools and FreeResources take the same lock
    // before they clear the map, so a translator cannot disappear while it is working.
    std::lock_guard<std::mutex> g(s.TranslatorLock);
    // Asking for a language for the first time inserts an empty slot; the null pointer in it is
    // the sign that the translator has still to be created.
    auto& tr = s.Translators[lang];
    if (!tr) {
        tr = std::make_unique<TPavilexTranslator>(GetPathKonstant(), lg_Standard, lg_Standard);
        tr->Setlanguage1(lang);
    }
    return tr->GetText(0, textType, textId, source);
}

// Number 42 gives "Unbekannt #42" in German. The text is never empty, so callers must look at the
// found flag, not at the text, to recognise an unknown number.
std::string UnknownNumber(int32_t i, tLanguageEnum lang) {
    return TranslateByLanguage("Unbekannt", 5, 46354, lang) + " #" + std::to_string(i);
}

// Under LibraryLock. A library that is missing, cannot be loaded or lacks the entry leaves every
// number unknown; the two latter are logged.
void BindLibrary(TShared& s) {
    if (s.BindTried) return;
    // Set before the attempt, so that a failed one counts too: the file is looked for once and
    // logged at most once, instead of again for each number.
    s.BindTried = true;
    std::string folder = s.LibraryFolder.empty() ? ExtractDirPart(GetModuleFileNameStr()) : s.LibraryFolder;
    const std::string path = os::ResolvePath(JoinPath(folder, TPavilexPlaceholderTools::kLibraryName));
    if (!FilePresent(path)) return;
    if (!s.Library.Load(path)) {
        DebugLog("Unable to link PaviPH.dll: " + s.Library.LastError(), 22);
        return;
    }
    s.Entry = s.Library.Entry<TPlaceholderIndexToA>("PlaceholderIndexToA");
    if (!s.Entry) {
        DebugLog("PlaceholderIndexToA missing in PaviPh.dll", 22);
        // Entry is null at this point, so nothing refers to the library any more, and later
        // lookups take the path for unknown numbers.
        s.Library.Unload();
    }
}

// Asks the library twice: first without a buffer for the length, then with a buffer of that length
// for the UTF-16 text. The number is known only if the last call made says so. Text type and id
// come from the same call and select the translation, with the library's text as its source.
std::string LibraryText(int32_t i, bool& found, tLanguageEnum lang) {
    TShared& s = Shared();
    // One lookup at a time: the lock keeps FreeResources from unloading the library between the
    // two calls. Translating below takes TranslatorLock on top, which fixes the order of these two
    // locks.
    std::lock_guard<std::mutex> g(s.LibraryLock);
    BindLibrary(s);
    found = false;
    if (s.Entry) {
        int32_t length = 0, textType = 0, textId = 0;
        found = s.Entry(i, nullptr, &length, &textType, &textId) != 0;
        // The library's length is outside input: no negative or huge buffer.
        length = std::clamp<int32_t>(length, 0, TPavilexPlaceholderTools::kMaxLibraryTextLength);
        std::u16string text(static_cast<std::size_t>(length), u'\0');
        // A known number with length 0 skips the second call; the translation then gets an empty
        // source and only type and id to go by.
        if (length > 0) {
            // A separate variable, because the library may overwrite it, while length must keep
            // the real buffer size for the comparison that follows.
            int32_t answered = length;
            found = s.Entry(i, text.data(), &answered, &textType, &textId) != 0;
            // A longer second answer is cut to the buffer it was given.
            if (answered >= 0 && answered < length) text.resize(static_cast<std::size_t>(answered));
        }
        if (found) return TranslateByLanguage(Utf16ToUtf8(text), textType, textId, lang);
    }
    // Reached with found false, yet the caller still gets a readable text with the number in it.
    return UnknownNumber(i, lang);
}

// A plain scan, so the row order does not matter for the lookup. The last row, 9024, is found here
// as well; only the dictionary leaves it out. The pointer refers to the constant table and stays
// valid.
const TRalColourRow* FindRal(int32_t key) {
    for (const auto& r : kRal)
        if (r.Key == key) return &r;
    return nullptr;
}

// Codes are compared exactly, so "DE" is found and "de" is not. Null means there is no such
// country.
const TCountryRow* FindCountry(std::string_view code) {
    for (const auto& r : kCountries)
        if (code == r.Code) return &r;
    return nullptr;
}

// Gives one table name in the standard language, in German and in English. The German text is the
// table's own; the standard one depends on the output language flag at the moment of the call, and
// whoever stores the result stores that choice too.
std::unique_ptr<TPlaceholderValue> ThreeLanguages(const char* name, int32_t textId) {
    auto v = std::make_unique<TPlaceholderValue>();
    v->TranslatedText = TranslateByLanguage(name, 99, textId, lg_Standard);
    v->OriginalText = TranslateByLanguage(name, 99, textId, lg_Deutsch);
    v->EnglishText = TranslateByLanguage(name, 99, textId, lg_Englisch);
    return v;
}

// Under DictionaryLock.
TPlaceholderDictionary& CountryDictionary(TShared& s) {
    // Built by the first caller and kept until FreeResources, so a later change of language does
    // not reach these texts.
    if (!s.Countries) {
        auto d = std::make_unique<TPlaceholderDictionary>();
        for (const auto& r : kCountries) (*d)[r.Code] = ThreeLanguages(r.Name, r.TextId);
        // Stored only when complete: if a translation throws, the member stays null and the next
        // call starts again instead of finding half a dictionary.
        s.Countries = std::move(d);
    }
    return *s.Countries;
}

// Under DictionaryLock. The colours 1000 to 9023 with a text; the calculation row is no colour.
TPlaceholderDictionary& RalDictionary(TShared& s) {
    if (!s.Ral) {
        auto d = std::make_unique<TPlaceholderDictionary>();
        for (const auto& r : kRal) {
            // Key 9023 is the last colour, so this drops just the row 9024 used for calculation.
            if (r.Key > 9023) continue;
            auto v = ThreeLanguages(r.Name, r.TextId);
            if (v->TranslatedText.empty()) continue;
            (*d)["RAL" + std::to_string(r.Key)] = std::move(v);
        }
        s.Ral = std::move(d);
    }
    return *s.Ral;
}

}  // namespace

// Both views refer to constant tables that live as long as the program, so callers may keep them.
std::span<const TRalColourRow> RalColourTable() { return kRal; }
std::span<const TCountryRow> CountryTable() { return kCountries; }

// ---- tools ----------------------------------------------------------------------------------

TPavilexPlaceholderTools::TPavilexPlaceholderTools() { SetPlaceHolderMarker(U'&'); }
TPavilexPlaceholderTools::~TPavilexPlaceholderTools() = default;

// Drops the found flag; an unknown number therefore shows up only as the "Unbekannt" text in the
// result.
std::string TPavilexPlaceholderTools::PlaceholderToA(int32_t i) {
    bool found = false;
    return PlaceholderToA(i, found, lg_Standard);
}

// A few numbers are answered here and never reach the library, even if it knows them too. For
// these found stays true; for the others LibraryText decides.
std::string TPavilexPlaceholderTools::PlaceholderToA(int32_t i, bool& found, tLanguageEnum aLanguage) {
    found = true;
    switch (i) {
        case 1176:
        case 1281: {
            // A name set in the global settings wins over the built-in words. It is used unchanged
            // for both numbers, 1176 and 1281, and in every language; without settings, or with an
            // empty name, the translated singular or plural is taken.
            const TTechvorGlbXML* g = GetGlobalSettings();
            if (g && !g->ee.BezLos.empty()) return g->ee.BezLos;
            return i == 1176 ? TranslateByLanguage("Los", 1, 16285, aLanguage)
                             : TranslateByLanguage("Lose", 5, 48873, aLanguage);
        }
        case 1303: {
            // Version 7 with subversion 2 gives "7.2 " with a blank at the end; if the version
            // cannot be read, the text is translated with an empty one. The requested language is
            // not considered here, the output language applies.
            tFileVersionRec v;
            std::string version;
            if (GetProgramVersion(v))
                version = std::to_string(v.hauptversion) + "." + std::to_string(v.nebenversion) + " ";
            return TranslateTextOutputLanguage("#Erstellt mit Pavilex #Software#", 5, 48722, "", version, "");
        }
        case 1304:
            // The address line follows ProgramLanguage, not the language asked for.
            return TProgramAddresses::getAddressLine(ProgramLanguage, TProgramAddressLine::webAddress);
        default:
            return LibraryText(i, found, aLanguage);
    }
}

std::string TPavilexPlaceholderTools::PlaceholderToA(const std::string& index, bool& aFound, tLanguageEnum aLanguage) {
    aFound = true;
    int32_t number = 0;
    // The prefix test comes first, so substr(3) is not reached with a shorter name. "RAL9016"
    // leads to "Verkehrsweiß". Leading zeros are accepted, so "RAL09016" finds the same row. If no
    // number follows the prefix, the name is tried as a country code.
    if (index.compare(0, 3, "RAL") == 0 && ParseInt32(std::string_view(index).substr(3), number)) {
        if (const TRalColourRow* r = FindRal(number)) return TranslateByLanguage(r->Name, 99, r->TextId, aLanguage);
        // A well-formed RAL number without a row, such as "RAL1008", ends here and is not looked
        // up among the countries.
        aFound = false;
        return {};
    }
    if (const TCountryRow* c = FindCountry(index)) return TranslateByLanguage(c->Name, 99, c->TextId, aLanguage);
    aFound = false;
    return {};
}

// Without the flag, an unknown name can be told only by the empty result.
std::string TPavilexPlaceholderTools::PlaceholderToA(const std::string& index, tLanguageEnum aLanguage) {
    bool found = false;
    return PlaceholderToA(index, found, aLanguage);
}

std::string TPavilexPlaceholderTools::GetPlaceHolderValue(const std::string& aPlaceholder) {
    // A token without the "&" marker gives an empty text, so it would vanish from the result
    // instead of staying as written.
    if (aPlaceholder.empty() || aPlaceholder[0] != '&') return {};
    const std::string name = aPlaceholder.substr(1);
    int32_t number = 0;
    // Numbers come first and always give a text, if only "Unbekannt #42" for "&42". Digits that do
    // not fit 32 bits fail the parsing, are then looked up as a name, and so stay in the text as
    // written.
    if (ParseInt32(name, number)) return PlaceholderToA(number);
    bool found = false;
    std::string value = PlaceholderToA(name, found, lg_Standard);
    // A known name whose text happens to be empty is not caught here: it is replaced by nothing,
    // and the record stays on.
    if (!found && value.empty()) {
        // A name without a value stays as written, and the replacement leaves no record.
        SetfillUsedPlaceholders(false);
        return aPlaceholder;
    }
    return value;
}

bool TPavilexPlaceholderTools::StringHasPlaceholder(const std::string& str) {
    // Matches a single "&" followed by a digit or a capital letter, at the start or after another
    // character: "&DE" and "R&D" match, "&&DE" and "R & D" do not. Only the form is tested, not
    // whether a value exists. Each thread has its own expression object, because running it
    // changes the match data it holds.
    thread_local TRegExpr expr("(([^\\&]|^)[\\&]{1}([0-9]|[A-Z])+)");
    return expr.Exec(str);
}

TPlaceholderDictionary& TPavilexPlaceholderTools::getPlaceholders() {
    // Held for the whole build, so that two threads do not build the dictionary twice. The locks
    // for library, tables and translators are taken inside it, so code holding one of those must
    // not call this method.
    std::lock_guard<std::mutex> g(fDictionaryLock);
    if (fPlaceholderDictionary) return *fPlaceholderDictionary;
    auto d = std::make_unique<TPlaceholderDictionary>();
    // The library gives no count, so the numbers are tried one by one. Gaps below 1000 are
    // skipped; from 1000 on, the first unknown number ends the loop. Without a library it
    // therefore stops at 1000 with no numbered entry, and built-in numbers such as 1176 are added
    // only if all numbers from 1000 up to them are known.
    for (int32_t n = 1;; ++n) {
        bool found = false;
        auto v = std::make_unique<TPlaceholderValue>();
        // Each of the three calls sets found anew, and the last one counts. That is enough,
        // because the language affects only the translation and not whether the number is known.
        v->TranslatedText = PlaceholderToA(n, found, lg_Standard);
        v->OriginalText = PlaceholderToA(n, found, lg_Deutsch);
        v->EnglishText = PlaceholderToA(n, found, lg_Englisch);
        if (found) (*d)[std::string("&").append(std::to_string(n))] = std::move(v);
        if (n >= 1000 && !found) break;
    }
    TShared& s = Shared();
    {
        // No library lock is held here any more, since each numbered lookup has released its own.
        // The lock must cover both loops, because FreeResources could otherwise delete the
        // dictionaries while they are being copied.
        std::lock_guard<std::mutex> dg(s.DictionaryLock);
        // The shared keys get their marker here, "DE" becoming "&DE" and "RAL9016" becoming
        // "&RAL9016". The values are cloned because the shared dictionaries keep theirs, and the
        // copies outlive a later FreeResources.
        for (const auto& [code, value] : CountryDictionary(s)) (*d)["&" + code] = value->Clone();
        for (const auto& [key, value] : RalDictionary(s)) (*d)["&" + key] = value->Clone();
    }
    // Stored as the last step, so an exception during the build leaves the member null and the
    // next call builds afresh.
    fPlaceholderDictionary = std::move(d);
    return *fPlaceholderDictionary;
}

// Discards the translators, so that the next request for a foreign language creates one with the
// path valid then. Dictionaries already built keep their texts; FreeResources drops the shared
// ones as well.
void TPavilexPlaceholderTools::InitPlaceHolderTools() {
    TShared& s = Shared();
    std::lock_guard<std::mutex> g(s.TranslatorLock);
    s.Translators.clear();
}

// Releases everything shared, taking the three locks one after the other and never two together,
// so it cannot block against a lookup that nests them. The tools remain usable: library,
// translators and dictionaries are created again when next needed. The dictionary inside a tools
// object is not touched.
void TPavilexPlaceholderTools::FreeResources() {
    TShared& s = Shared();
    {
        std::lock_guard<std::mutex> g(s.LibraryLock);
        // Cleared along with the unloading, as the pointer would otherwise lead into memory that
        // is no longer mapped.
        s.Entry = nullptr;
        s.Library.Unload();
        // Allows a new attempt, which also picks up a folder set in the meantime or a library file
        // added since.
        s.BindTried = false;
    }
    {
        std::lock_guard<std::mutex> g(s.TranslatorLock);
        s.Translators.clear();
    }
    std::lock_guard<std::mutex> g(s.DictionaryLock);
    s.Countries.reset();
    s.Ral.reset();
}

// Takes effect at the next binding only. Once a number has been looked up in the library, the old
// choice stays until FreeResources is called, so the folder belongs before the first lookup. An
// empty folder restores the default.
void TPavilexPlaceholderTools::SetLibraryFolder(const std::string& aFolder) {
    TShared& s = Shared();
    std::lock_guard<std::mutex> g(s.LibraryLock);
    s.LibraryFolder = aFolder;
}

// ---- the shared instance ----------------------------------------------------------------------

TPavilexPlaceholderTools& TPavilexPlaceHolderHandler::Instance() {
    // Created on the first call and shared by all callers, along with its dictionary, its marker
    // and its recording setting.
    static TPavilexPlaceholderTools instance;
    return instance;
}

// Works on the shared object, so settings made through Instance() apply here too, and an unknown
// name switches off the recording for that object and not just for this call.
std::string TPavilexPlaceHolderHandler::ReplacePlaceholders(const std::string& aPlaceholderString) {
    return Instance().ReplacePlaceholders(aPlaceholderString);
}

}  // namespace quor
