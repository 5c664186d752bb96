/*
 * Keeps a fixed colour table in memory and answers look-ups on it: text goes in, its leading
 * number is matched, and a copy of the row or its name in the current language comes out. The raw
 * rows are turned into tRalEnt objects once, at first use, and callers then share them by constant
 * reference. A few finishes are built in a similar way but stay apart from the table and are
 * reached through their own functions. Packed colour and brightness both rest on the second RGB
 * triple of an entry, while the first triple and the CMYK values are only stored here.
 */
#include "cad/RalTable.h"

#include "base/Basics.Languages.h"
#include "base/Conversions.h"

namespace quor {

namespace {

// Copies the raw rows into entries with real strings, index by index, so the order of the literal
// list becomes the order of the table. This creates 840 std::string objects, four names for each
// of the 210 rows, so it should run once, as RalTable arranges, and not per look-up.
std::array<tRalEnt, cRalTableSize> BuildTable() {
    // A row of plain pointers and integers needs no constructor calls, so the list can be laid
    // down as constant data; the pointers refer to string literals, which live as long as the
    // program. The fields are filled by position, so adding or moving one here means changing
    // every row below.
    struct Row {
        int32_t nr;
        const char* de;
        // Same order as tRalEnt::language: Dutch at 0, French at 1, English at 2. GetRalEntName
        // picks by these fixed indices, so two names swapped within a row still compile and show
        // up as the wrong language.
        std::array<const char*, 3> names;
        // Two RGB triples, then CMYK in percent from 0 to 100. In most rows both triples are
        // equal; 7016 is one where they differ, 38,46,56 against 54,61,65. Some CMYK values match
        // the simple conversion: 1021 has 242,179,0, so k = 1 - 242/255 = 5 %, m = (242 - 179)/242
        // = 26 % and y = 100 %. Others do not, such as 60,30,30,80 for 7016, so recalculating them
        // from RGB would change the data.
        uint8_t r1, g1, b1, r2, g2, b2, c, m, y, k;
    };
    // The number of rows must match cRalTableSize. One too many fails to compile, but one too few
    // compiles: the missing row is filled with zeros and null pointers, and making a std::string
    // from a null pointer further down is undefined behaviour. Change the constant in the header
    // together with the list, and keep the numbers unique and ascending.
    static const Row rows[cRalTableSize] = {
    {1000, "Grünbeige", {"Groenbeige", "Beige vert", "Green beige"}, 214,199,148, 203,185,141, 10,10,50,10},
    {1001, "Beige", {"Beige", "Beige", "Beige"}, 217,186,140, 217,186,140, 0,14,35,15},
    {1002, "Sandgelb", {"Zandgeel", "Jaune sable", "Sand yellow"}, 214,176,117, 214,176,117, 0,18,45,16},
    {1003, "Signalgelb", {"Signaalgeel", "Jaune de sécurité", "Signal yellow"}, 252,163,41, 252,163,41, 0,35,84,1},
    {1004, "Goldgelb", {"Goudgeel", "Jaune or", "Golden yellow"}, 227,161,36, 227,161,36, 0,29,84,11},
    {1005, "Honiggelb", {"Honinggeel", "Jaune miel", "Honey yellow"}, 201,143,38, 201,143,38, 0,29,81,21},
    {1006, "Maisgelb", {"Maisgeel", "Jaune maïs", "Maize yellow"}, 227,150,36, 227,150,36, 0,34,84,11},
    {1007, "Narzissengelb", {"Narcissengeel", "Jaune narcisse", "Daffodil yellow"}, 222,140,31, 222,140,31, 0,37,86,13},
    {1011, "Braunbeige", {"Bruinbeige", "Beige brun", "Brown beige"}, 173,122,77, 173,122,77, 0,29,55,32},
    {1012, "Zitronengelb", {"Citroengeel", "Jaune citron", "Lemon yellow"}, 219,173,51, 219,173,51, 0,21,77,14},
    {1013, "Perlweiß", {"Parelwit", "Blanc perle", "Oyster white"}, 227,217,199, 227,217,199, 0,4,12,11},
    {1014, "Elfenbein", {"Ivoorkleurig", "Ivoire", "Ivory"}, 222,199,150, 222,199,150, 0,10,32,13},
    {1015, "Hellelfenbein", {"Licht ivoorkleurig", "Ivoire clair", "Light ivory"}, 230,214,181, 230,214,181, 0,7,21,10},
    {1016, "Schwefelgelb", {"Zwavelgeel", "Jaune soufre", "Sulfur yellow"}, 242,227,64, 242,227,64, 0,6,74,5},
    {1017, "Safrangelb", {"Saffraangeel", "Jaune safran", "Saffron yellow"}, 247,168,69, 247,168,69, 0,32,72,3},
    {1018, "Zinkgelb", {"Zinkgeel", "Jaune zinc", "Zinc yellow"}, 247,209,43, 247,209,43, 0,15,83,3},
    {1019, "Graubeige", {"Grijsbeige", "Beige gris", "Grey beige"}, 163,140,122, 163,140,122, 0,14,25,36},
    {1020, "Olivgelb", {"Olijfgeel", "Jaune olive", "Olive yellow"}, 156,138,97, 156,138,97, 0,12,38,39},
    {1021, "Rapsgelb", {"Koolzaadgeel", "Jaune colza", "Rape yellow"}, 242,179,0, 242,179,0, 0,26,100,5},
    {1023, "Verkehrsgelb", {"Verkeersgeel", "Jaune signalisation", "Traffic yellow"}, 247,181,0, 247,181,0, 0,27,100,3},
    {1024, "Ockergelb", {"Okergeel", "Jaune ocre", "Ochre yellow"}, 186,143,77, 186,143,77, 0,23,59,27},
    {1026, "Leuchtgelb", {"Briljantgeel", "Jaune brillant", "Luminous yellow"}, 255,255,0, 255,255,0, 0,0,100,0},
    {1027, "Currygelb", {"Kerriegeel", "Jaune curry", "Curry"}, 166,128,31, 166,128,31, 0,23,81,35},
    {1028, "Melonengelb", {"Meloengeel", "Jaune melon", "Melon yellow"}, 255,140,0, 255,140,0, 0,45,100,0},
    {1032, "Ginstergelb", {"Bremgeel", "Jaune genêt", "Broom yellow"}, 227,163,41, 227,163,41, 0,28,82,11},
    {1033, "Dahliengelb", {"Dahliageel", "Jaune dahlia", "Dahlia yellow"}, 255,148,54, 255,148,54, 0,42,79,0},
    {1034, "Pastellgelb", {"Pastelgeel", "Jaune pastel", "Pastel yellow"}, 247,153,92, 247,153,92, 0,38,63,3},
    {1035, "Perlbeige", {"Parelmoerbeige", "Beige nacré", "Pearl beige"}, 143,130,112, 143,130,112, 0,9,22,44},
    {1036, "Perlgold", {"Parelmoergoud", "Or nacré", "Pearl gold"}, 128,100,64, 128,100,64, 0,22,50,50},
    {1037, "Sonnengelb", {"Zonnegeel", "Jaune soleil", "Sun yellow"}, 240,146,0, 240,146,0, 0,39,100,6},
    {2000, "Gelborange", {"Geeloranje", "Orangé jaune", "Yellow orange"}, 219,110,0, 219,110,0, 0,50,100,14},
    {2001, "Rotorange", {"Roodoranje", "Orangé rouge", "Red orange"}, 186,72,28, 186,72,28, 0,61,85,27},
    {2002, "Blutorange", {"Bloedoranje", "Orangé sang", "Vermilion"}, 191,57,34, 191,57,34, 0,70,82,25},
    {2003, "Pastellorange", {"Pasteloranje", "Orangé pastel", "Pastel orange"}, 242,117,56, 242,117,56, 0,52,77,5},
    {2004, "Reinorange", {"Zuiver oranje", "Orangé pur", "Pure orange"}, 222,83,8, 222,83,8, 0,63,96,13},
    {2005, "Leuchtorange", {"Briljant oranje", "Orangé brillant", "Luminous orange"}, 255,77,8, 255,77,8, 0,70,97,0},
    {2007, "Leuchthellorange", {"Briljant lichtoranje", "Orangé clair brillant", "Luminous bright orange"}, 255,178,0, 255,178,0, 0,30,100,0},
    {2008, "Hellrotorange", {"Licht roodoranje", "Orangé rouge clair", "Bright red orange"}, 237,107,33, 237,107,33, 0,55,86,7},
    {2009, "Verkehrsorange", {"Verkeersoranje", "Orangé signalisation", "Traffic orange"}, 222,83,7, 222,83,7, 0,63,97,13},
    {2010, "Signalorange", {"Signaaloranje", "Orangé de sécurité", "Signal orange"}, 209,92,36, 209,92,36, 0,56,83,18},
    {2011, "Tieforange", {"Dieporanje", "Orangé foncé", "Deep orange"}, 227,120,20, 227,120,20, 0,47,91,11},
    {2012, "Lachsorange", {"Zalmoranje", "Orangé saumon", "Salmon orange"}, 212,97,74, 212,97,74, 0,54,65,17},
    {2013, "Perlorange", {"Parelmoeroranje", "Orangé nacré", "Pearl orange"}, 145,61,30, 145,61,30, 0,58,79,43},
    {3000, "Feuerrot", {"Vuurrood", "Rouge feu", "Flame red"}, 171,31,28, 146,44,34, 0,100,100,20},
    {3001, "Signalrot", {"Signaalrood", "Rouge de sécurité", "Signal red"}, 163,32,38, 163,32,38, 0,80,77,36},
    {3002, "Karminrot", {"Karmijnrood", "Rouge carmin", "Carmine red"}, 161,33,36, 161,33,36, 0,80,78,37},
    {3003, "Rubinrot", {"Robijnrood", "Rouge rubis", "Ruby red"}, 135,23,33, 135,23,33, 0,83,76,47},
    {3004, "Purpurrot", {"Purperrood", "Rouge pourpre", "Purple red"}, 107,28,35, 107,28,35, 0,74,67,58},
    {3005, "Weinrot", {"Wijnrood", "Rouge vin", "Wine red"}, 89,25,31, 89,25,31, 0,72,65,65},
    {3007, "Schwarzrot", {"Zwartrood", "Rouge noir", "Black red"}, 62,32,34, 62,32,34, 0,48,45,76},
    {3009, "Oxidrot", {"Oxyderood", "Rouge oxyde", "Oxide red"}, 110,40,36, 110,40,36, 0,64,67,57},
    {3011, "Braunrot", {"Bruinrood", "Rouge brun", "Brown red"}, 120,31,30, 120,31,30, 0,74,75,53},
    {3012, "Beigerot", {"Beigerood", "Rouge beige", "Beige red"}, 204,130,115, 204,130,115, 0,36,44,20},
    {3013, "Tomatenrot", {"Tomaatrood", "Rouge tomate", "Tomato red"}, 150,31,28, 150,31,28, 0,79,81,41},
    {3014, "Altrosa", {"Oudroze", "Vieux rose", "Antique pink"}, 217,102,117, 217,102,117, 0,53,46,15},
    {3015, "Hellrosa", {"Lichtroze", "Rose clair", "Light pink"}, 232,156,181, 232,156,181, 0,33,22,9},
    {3016, "Korallenrot", {"Koraalrood", "Rouge corail", "Coral red"}, 166,43,33, 166,43,33, 0,74,80,35},
    {3017, "Rosé", {"Bleekrood", "Rosé", "Rose"}, 209,54,84, 209,54,84, 0,74,60,18},
    {3018, "Erdbeerrot", {"Aardbeirood", "Rouge fraise", "Strawberry red"}, 207,41,66, 207,41,66, 0,80,68,19},
    {3020, "Verkehrsrot", {"Verkeersrood", "Rouge signalisation", "Traffic red"}, 199,23,18, 199,23,18, 0,88,91,22},
    {3022, "Lachsrot", {"Zalmrood", "Rouge saumon", "Salmon pink"}, 217,89,69, 217,89,69, 0,59,68,15},
    {3024, "Leuchtrot", {"Briljantrood", "Rouge brillant", "Luminous red"}, 255,43,43, 255,43,43, 0,83,83,0},
    {3026, "Leuchthellrot", {"Briljant lichtrood", "Rouge clair brillant", "Luminous bright red"}, 255,43,43, 255,43,43, 0,83,83,0},
    {3027, "Himbeerrot", {"Framboosrood", "Rouge framboise", "Raspberry red"}, 171,20,51, 171,20,51, 0,88,70,33},
    {3031, "Orientrot", {"Oriëntrood", "Rouge oriental", "Orient red"}, 166,26,46, 166,26,46, 0,84,72,35},
    {3032, "Perlrubinrot", {"Parelmoerdonkerrood", "Rouge rubis nacré", "Pearl ruby red"}, 112,20,28, 112,20,28, 0,82,75,56},
    {3033, "Perlrosa", {"Parelmoerlichtrood", "Rose nacré", "Pearl pink"}, 166,52,46, 166,52,46, 0,69,72,35},
    {4001, "Rotlila", {"Roodlila", "Lilas rouge", "Red lilac"}, 130,64,128, 130,64,128, 0,51,2,49},
    {4002, "Rotviolett", {"Roodpaars", "Violet rouge", "Red violet"}, 143,38,64, 143,38,64, 0,73,55,44},
    {4003, "Erikaviolett", {"Heidepaars", "Violet bruyère", "Heather violet"}, 201,56,140, 201,56,140, 0,72,30,21},
    {4004, "Bordeauxviolett", {"Bordeauxpaars", "Violet bordeaux", "Claret violet"}, 92,8,43, 92,8,43, 0,91,53,64},
    {4005, "Blaulila", {"Blauwlila", "Lilas bleu", "Blue lilac"}, 99,61,156, 99,61,156, 37,61,0,39},
    {4006, "Verkehrspurpur", {"Verkeerspurper", "Pourpre signalisation", "Traffic purple"}, 145,15,102, 145,15,102, 0,90,30,43},
    {4007, "Purpurviolett", {"Purperviolet", "Violet pourpre", "Purple violet"}, 56,10,46, 56,10,46, 0,82,18,78},
    {4008, "Signalviolett", {"Signaalviolet", "Violet de sécurité", "Signal violet"}, 125,31,122, 125,31,122, 0,75,2,51},
    {4009, "Pastellviolett", {"Pastelviolet", "Violet pastel", "Pastel violet"}, 158,115,148, 158,115,148, 0,27,6,38},
    {4010, "Telemagenta", {"Telemagenta", "Télémagenta", "Telemagenta"}, 191,23,115, 191,23,115, 0,88,40,25},
    {4011, "Perlviolett", {"Parelmoerdonkerviolet", "Violet nacré", "Pearl violet"}, 134,115,161, 134,115,161, 17,29,0,37},
    {4012, "Perlbrombeer", {"Parelmoerlichtviolet", "Mûre nacré", "Pearl blackberry"}, 108,104,129, 108,104,129, 16,19,0,49},
    {5000, "Violettblau", {"Paarsblauw", "Bleu violet", "Violet blue"}, 23,51,107, 23,51,107, 79,52,0,58},
    {5001, "Grünblau", {"Groenblauw", "Bleu vert", "Green blue"}, 8,61,94, 8,61,94, 91,35,0,63},
    {5002, "Ultramarinblau", {"Ultramarijnblauw", "Bleu outremer", "Ultramarine blue"}, 0,15,117, 0,15,117, 100,87,0,54},
    {5003, "Saphirblau", {"Saffierblauw", "Bleu saphir", "Sapphire blue"}, 0,36,82, 0,36,82, 100,56,0,68},
    {5004, "Schwarzblau", {"Zwartblauw", "Bleu noir", "Black blue"}, 20,23,28, 20,23,28, 29,18,0,89},
    {5005, "Signalblau", {"Signaalblauw", "Bleu de sécurité", "Signal blue"}, 0,69,131, 0,69,131, 100,47,0,49},
    {5007, "Brillantblau", {"Briljantblauw", "Bleu brillant", "Brilliant blue"}, 43,87,133, 43,87,133, 68,35,0,48},
    {5008, "Graublau", {"Grijsblauw", "Bleu gris", "Grey blue"}, 26,41,56, 26,41,56, 54,27,0,78},
    {5009, "Azurblau", {"Azuurblauw", "Bleu azur", "Azure blue"}, 23,79,112, 23,79,112, 79,29,0,56},
    {5010, "Enzianblau", {"Gentiaanblauw", "Bleu gentiane", "Gentian blue"}, 0,59,128, 0,59,128, 100,54,0,50},
    {5011, "Stahlblau", {"Staalblauw", "Bleu acier", "Steel blue"}, 26,43,60, 26,43,60, 57,28,0,76},
    {5012, "Lichtblau", {"Lichtblauw", "Bleu clair", "Light blue"}, 56,148,204, 56,148,204, 73,27,0,20},
    {5013, "Kobaltblau", {"Kobaltblauw", "Bleu cobalt", "Cobalt blue"}, 20,38,84, 20,38,84, 76,55,0,67},
    {5014, "Taubenblau", {"Duifblauw", "Bleu pigeon", "Pigeon blue"}, 99,120,143, 99,120,143, 31,16,0,44},
    {5015, "Himmelblau", {"Hemelsblauw", "Bleu ciel", "Sky blue"}, 0,115,181, 0,115,181, 100,36,0,29},
    {5017, "Verkehrsblau", {"Verkeersblauw", "Bleu signalisation", "Traffic blue"}, 0,74,135, 0,74,135, 100,45,0,47},
    {5018, "Türkisblau", {"Turkooisblauw", "Bleu turquoise", "Turquoise blue"}, 5,140,140, 5,140,140, 96,0,0,45},
    {5019, "Capriblau", {"Capriblauw", "Bleu capri", "Capri blue"}, 0,87,130, 0,87,130, 100,33,0,49},
    {5020, "Ozeanblau", {"Oceaanblauw", "Bleu océan", "Ocean blue"}, 5,56,66, 5,56,66, 92,15,0,74},
    {5021, "Wasserblau", {"Waterblauw", "Bleu d'eau", "Water blue"}, 3,120,117, 3,120,117, 98,0,3,53},
    {5022, "Nachtblau", {"Nachtblauw", "Bleu nocturne", "Night blue"}, 23,23,69, 23,23,69, 67,67,0,73},
    {5023, "Fernblau", {"Verblauw", "Bleu distant", "Distant blue"}, 66,89,128, 66,89,128, 48,30,0,50},
    {5024, "Pastellblau", {"Pastelblauw", "Bleu pastel", "Pastel blue"}, 99,145,173, 99,145,173, 43,16,0,32},
    {5025, "Perlenzian", {"Parelmoergentiaanblauw", "Gentiane nacré", "Pearl gentian blue"}, 42,100,120, 42,100,120, 65,17,0,53},
    {5026, "Perlnachtblau", {"Parelmoernachtblauw", "Bleu nuit nacré", "Pearl night blue"}, 16,44,84, 16,44,84, 81,48,0,67},
    {6000, "Patinagrün", {"Patinagroen", "Vert patine", "Patina green"}, 61,99,89, 61,99,89, 38,0,10,61},
    {6001, "Smaragdgrün", {"Smaragdgroen", "Vert émeraude", "Emerald green"}, 38,102,66, 38,102,66, 63,0,35,60},
    {6002, "Laubgrün", {"Loofgroen", "Vert feuillage", "Leaf green"}, 38,87,33, 38,87,33, 56,0,62,66},
    {6003, "Olivgrün", {"Olijfgroen", "Vert olive", "Olive green"}, 61,69,46, 61,69,46, 12,0,33,73},
    {6004, "Blaugrün", {"Blauwgroen", "Vert bleu", "Blue green"}, 13,59,46, 13,59,46, 78,0,22,77},
    {6005, "Moosgrün", {"Mosgroen", "Vert mousse", "Moss green"}, 10,56,31, 10,56,31, 82,0,45,78},
    {6006, "Grauoliv", {"Grijs olijfgroen", "Olive gris", "Grey olive"}, 41,43,36, 41,43,36, 5,0,16,83},
    {6007, "Flaschengrün", {"Flessengroen", "Vert bouteille", "Bottle green"}, 28,38,23, 28,38,23, 26,0,39,85},
    {6008, "Braungrün", {"Bruingroen", "Vert brun", "Brown green"}, 33,33,26, 33,33,26, 0,0,21,87},
    {6009, "Tannengrün", {"Dennengroen", "Vert sapin", "Fir green"}, 23,41,28, 23,41,28, 44,0,32,84},
    {6010, "Grasgrün", {"Grasgroen", "Vert herbe", "Grass green"}, 54,105,38, 54,105,38, 49,0,64,59},
    {6011, "Resedagrün", {"Resedagroen", "Vert réséda", "Reseda green"}, 94,125,79, 94,125,79, 25,0,37,51},
    {6012, "Schwarzgrün", {"Zwartgroen", "Vert noir", "Black green"}, 31,46,43, 31,46,43, 33,0,7,82},
    {6013, "Schilfgrün", {"Rietgroen", "Vert jonc", "Reed green"}, 117,115,79, 117,115,79, 0,2,32,54},
    {6014, "Gelboliv", {"Geel olijfgroen", "Olive jaune", "Yellow olive"}, 51,48,38, 51,48,38, 0,6,25,80},
    {6015, "Schwarzoliv", {"Zwart olijfgroen", "Olive noir", "Black olive"}, 41,43,38, 41,43,38, 5,0,12,83},
    {6016, "Türkisgrün", {"Turkooisgroen", "Vert turquoise", "Turquoise green"}, 15,112,51, 15,112,51, 87,0,54,56},
    {6017, "Maigrün", {"Meigroen", "Vert mai", "May green"}, 64,130,54, 64,130,54, 51,0,58,49},
    {6018, "Gelbgrün", {"Geelgroen", "Vert jaune", "Yellow green"}, 79,168,51, 79,168,51, 53,0,70,34},
    {6019, "Weißgrün", {"Witgroen", "Vert blanc", "Pastel green"}, 191,227,186, 191,227,186, 16,0,18,11},
    {6020, "Chromoxidgrün", {"Chroomoxydegroen", "Vert oxyde chromique", "Chrome green"}, 38,56,41, 38,56,41, 32,0,27,78},
    {6021, "Blassgrün", {"Bleekgroen", "Vert pâle", "Pale green"}, 133,166,122, 133,166,122, 20,0,27,35},
    {6022, "Braunoliv", {"Bruin olijfgroen", "Olive brun", "Olive drab"}, 43,38,28, 43,38,28, 0,12,35,83},
    {6024, "Verkehrsgrün", {"Verkeersgroen", "Vert signalisation", "Traffic green"}, 36,145,64, 36,145,64, 75,0,56,43},
    {6025, "Farngrün", {"Varengroen", "Vert fougère", "Fern green"}, 74,110,51, 74,110,51, 33,0,54,57},
    {6026, "Opalgrün", {"Opaalgroen", "Vert opale", "Opal green"}, 10,92,51, 10,92,51, 89,0,45,64},
    {6027, "Lichtgrün", {"Lichtgroen", "Vert clair", "Light green"}, 125,204,189, 125,204,189, 39,0,7,20},
    {6028, "Kieferngrün", {"Pijnboomgroen", "Vert pin", "Pine green"}, 38,74,51, 38,74,51, 49,0,31,71},
    {6029, "Minzgrün", {"Mintgroen", "Vert menthe", "Mint green"}, 18,120,38, 18,120,38, 85,0,68,53},
    {6032, "Signalgrün", {"Signaalgroen", "Vert de sécurité", "Signal green"}, 41,138,64, 41,138,64, 70,0,54,46},
    {6033, "Minttürkis", {"Mintturkoois", "Turquoise menthe", "Mint turquoise"}, 66,140,120, 66,140,120, 53,0,14,45},
    {6034, "Pastelltürkis", {"Pastelturkoois", "Turquoise pastel", "Pastel turquoise"}, 125,189,181, 125,189,181, 34,0,4,26},
    {6035, "Perlgrün", {"Parelmoerdonkergroen", "Vert nacré", "Pearl green"}, 28,84,45, 28,84,45, 67,0,46,67},
    {6036, "Perlopalgrün", {"Parelmoerlichtgroen", "Vert opal nacré", "Pearl opal green"}, 22,96,85, 22,96,85, 77,0,11,62},
    {7000, "Fehgrau", {"Pelsgrijs", "Gris petit-gris", "Squirrel grey"}, 115,133,145, 115,133,145, 21,8,0,43},
    {7001, "Silbergrau", {"Zilvergrijs", "Gris argent", "Silver grey"}, 135,148,166, 135,148,166, 19,11,0,35},
    {7002, "Olivgrau", {"Olijfgrijs", "Gris olive", "Olive grey"}, 122,117,97, 122,117,97, 0,4,20,52},
    {7003, "Moosgrau", {"Mosgrijs", "Gris mousse", "Moss grey"}, 112,112,97, 112,112,97, 0,0,13,56},
    {7004, "Signalgrau", {"Signaalgrijs", "Gris de sécurité", "Signal grey"}, 156,156,166, 156,156,166, 6,6,0,35},
    {7005, "Mausgrau", {"Muisgrijs", "Gris souris", "Mouse grey"}, 97,105,105, 97,105,105, 8,0,0,59},
    {7006, "Beigegrau", {"Beigegrijs", "Gris beige", "Beige grey"}, 107,97,87, 107,97,87, 0,9,19,58},
    {7008, "Khakigrau", {"Kakigrijs", "Gris kaki", "Khaki grey"}, 105,84,56, 105,84,56, 0,20,47,59},
    {7009, "Grüngrau", {"Groengrijs", "Gris vert", "Green grey"}, 77,82,74, 77,82,74, 6,0,10,68},
    {7010, "Zeltgrau", {"Zeildoekgrijs", "Gris tente", "Tarpaulin grey"}, 74,79,74, 74,79,74, 6,0,6,69},
    {7011, "Eisengrau", {"IJzergrijs", "Gris fer", "Iron grey"}, 64,74,84, 64,74,84, 24,12,0,67},
    {7012, "Basaltgrau", {"Bazaltgrijs", "Gris basalte", "Basalt grey"}, 74,84,89, 74,84,89, 17,6,0,65},
    {7013, "Braungrau", {"Bruingrijs", "Gris brun", "Brown grey"}, 71,66,56, 71,66,56, 0,7,21,72},
    {7015, "Schiefergrau", {"Leigrijs", "Gris ardoise", "Slate grey"}, 61,66,82, 61,66,82, 26,20,0,68},
    {7016, "Anthrazitgrau", {"Antracietgrijs", "Gris anthracite", "Anthracite grey"}, 38,46,56, 54,61,65, 60,30,30,80},
    {7021, "Schwarzgrau", {"Zwartgrijs", "Gris noir", "Black grey"}, 26,33,41, 26,33,41, 37,20,0,84},
    {7022, "Umbragrau", {"Ombergrijs", "Gris terre d'ombre", "Umbra grey"}, 61,61,59, 61,61,59, 0,0,3,76},
    {7023, "Betongrau", {"Betongrijs", "Gris béton", "Concrete grey"}, 122,125,117, 122,125,117, 2,0,6,51},
    {7024, "Graphitgrau", {"Grafietgrijs", "Gris graphite", "Graphite grey"}, 48,56,69, 48,56,69, 30,19,0,73},
    {7026, "Granitgrau", {"Granietgrijs", "Gris granit", "Granite grey"}, 38,54,56, 38,54,56, 32,4,0,78},
    {7030, "Steingrau", {"Steengrijs", "Gris pierre", "Stone grey"}, 145,143,135, 145,143,135, 0,1,7,43},
    {7031, "Blaugrau", {"Blauwgrijs", "Gris bleu", "Blue grey"}, 77,92,107, 77,92,107, 28,14,0,58},
    {7032, "Kieselgrau", {"Kiezelgrijs", "Gris silex", "Pebble grey"}, 189,186,171, 189,186,171, 0,2,10,26},
    {7033, "Zementgrau", {"Cementgrijs", "Gris ciment", "Cement grey"}, 122,130,117, 122,130,117, 6,0,10,49},
    {7034, "Gelbgrau", {"Geelgrijs", "Gris jaune", "Yellow grey"}, 143,135,112, 143,135,112, 0,6,22,44},
    {7035, "Lichtgrau", {"Lichtgrijs", "Gris clair", "Light grey"}, 212,217,219, 212,217,219, 3,1,0,14},
    {7036, "Platingrau", {"Platinagrijs", "Gris platine", "Platinum grey"}, 158,150,156, 158,150,156, 0,5,1,38},
    {7037, "Staubgrau", {"Stofgrijs", "Gris poussière", "Dusty grey"}, 122,125,128, 122,125,128, 5,2,0,50},
    {7038, "Achatgrau", {"Agaatgrijs", "Gris agate", "Agate grey"}, 186,189,186, 186,189,186, 2,0,2,26},
    {7039, "Quarzgrau", {"Kwartsgrijs", "Gris quartz", "Quartz grey"}, 97,94,89, 97,94,89, 0,3,8,62},
    {7040, "Fenstergrau", {"Venstergrijs", "Gris fenêtre", "Window grey"}, 158,163,176, 158,163,176, 10,7,0,31},
    {7042, "Verkehrsgrau A", {"Verkeersgrijs A", "Gris signalisation A", "Traffic grey A"}, 143,150,153, 143,150,153, 7,2,0,40},
    {7043, "Verkehrsgrau B", {"Verkeersgrijs B", "Gris signalisation B", "Traffic grey B"}, 64,69,69, 64,69,69, 7,0,0,73},
    {7044, "Seidengrau", {"Zijdegrijs", "Gris soie", "Silk grey"}, 194,191,184, 194,191,184, 0,2,5,24},
    {7045, "Telegrau 1", {"Telegrijs 1", "Télégris 1", "Telegrey 1"}, 143,145,145, 143,145,145, 1,0,0,43},
    {7046, "Telegrau 2", {"Telegrijs 2", "Télégris 2", "Telegrey 2"}, 125,130,133, 125,130,133, 6,2,0,48},
    {7047, "Telegrau 4", {"Telegrijs 4", "Télégris 4", "Telegrey 4"}, 199,199,199, 199,199,199, 0,0,0,22},
    {7048, "Perlmausgrau", {"Parelmoermuisgrijs", "Gris souris nacré", "Pearl mouse grey"}, 128,126,117, 128,126,117, 0,2,9,50},
    {8000, "Grünbraun", {"Groenbruin", "Brun vert", "Green brown"}, 130,99,54, 130,99,54, 0,24,58,49},
    {8001, "Ockerbraun", {"Okerbruin", "Brun terre de Sienne", "Ochre brown"}, 143,84,38, 143,84,38, 0,41,73,44},
    {8002, "Signalbraun", {"Signaalbruin", "Brun de sécurité", "Signal brown"}, 110,59,48, 110,59,48, 0,46,56,57},
    {8003, "Lehmbraun", {"Leembruin", "Brun argile", "Clay brown"}, 115,66,28, 115,66,28, 0,43,76,55},
    {8004, "Kupferbraun", {"Koperbruin", "Brun cuivré", "Copper brown"}, 133,56,43, 133,56,43, 0,58,68,48},
    {8007, "Rehbraun", {"Reebruin", "Brun fauve", "Fawn brown"}, 94,51,31, 94,51,31, 0,46,67,63},
    {8008, "Olivbraun", {"Olijfbruin", "Brun olive", "Olive brown"}, 99,61,36, 99,61,36, 0,38,64,61},
    {8011, "Nussbraun", {"Notenbruin", "Brun noisette", "Nut brown"}, 71,38,28, 71,38,28, 0,46,61,72},
    {8012, "Rotbraun", {"Roodbruin", "Brun rouge", "Red brown"}, 84,31,31, 84,31,31, 0,63,63,67},
    {8014, "Sepiabraun", {"Sepiabruin", "Brun sépia", "Sepia brown"}, 56,38,28, 56,38,28, 0,32,50,78},
    {8015, "Kastanienbraun", {"Kastanjebruin", "Marron", "Chestnut brown"}, 77,31,28, 77,31,28, 0,60,64,70},
    {8016, "Mahagonibraun", {"Mahoniebruin", "Brun acajou", "Mahogany brown"}, 61,31,28, 61,31,28, 0,49,54,76},
    {8017, "Schokoladenbraun", {"Chocoladebruin", "Brun chocolat", "Chocolate brown"}, 46,28,28, 46,28,28, 0,39,39,82},
    {8019, "Graubraun", {"Grijsbruin", "Brun gris", "Grey brown"}, 43,38,41, 43,38,41, 0,12,5,83},
    {8022, "Schwarzbraun", {"Zwartbruin", "Brun noir", "Black brown"}, 13,8,13, 13,8,13, 0,38,0,95},
    {8023, "Orangebraun", {"Oranjebruin", "Brun orangé", "Orange brown"}, 156,69,41, 156,69,41, 0,56,74,39},
    {8024, "Beigebraun", {"Beigebruin", "Brun beige", "Beige brown"}, 110,64,48, 110,64,48, 0,42,56,57},
    {8025, "Blassbraun", {"Bleekbruin", "Brun pâle", "Pale brown"}, 102,74,61, 102,74,61, 0,27,40,60},
    {8028, "Terrabraun", {"Terrabruin", "Brun terre", "Terra brown"}, 64,46,33, 64,46,33, 0,28,48,75},
    {8029, "Perlkupfer", {"Parelmoerkoper", "Cuivre nacré", "Pearl copper"}, 127,64,49, 127,64,49, 0,50,61,50},
    {9001, "Cremeweiß", {"Crèmewit", "Blanc crème", "Cream"}, 250,242,222, 250,242,222, 0,3,11,2},
    {9002, "Grauweiß", {"Grijswit", "Blanc gris", "Grey white"}, 242,242,230, 242,242,230, 0,0,5,5},
    {9003, "Signalweiß", {"Signaalwit", "Blanc de sécurité", "Signal white"}, 248,248,248, 248,248,248, 0,0,0,3},
    {9004, "Signalschwarz", {"Signaalzwart", "Noir de sécurité", "Signal black"}, 28,28,33, 28,28,33, 15,15,0,87},
    {9005, "Tiefschwarz", {"Gitzwart", "Noir foncé", "Jet black"}, 3,5,10, 6,7,7, 100,100,100,95},
    {9006, "Weißaluminium", {"Blank aluminiumkleurig", "Aluminium blanc", "White aluminium"}, 166,171,181, 166,171,181, 8,6,0,29},
    {9007, "Graualuminium", {"Grijs aluminiumkleurig", "Aluminium gris", "Grey aluminium"}, 125,122,120, 125,122,120, 0,2,4,51},
    {9010, "Reinweiß", {"Zuiver wit", "Blanc pur", "Pure white"}, 250,255,255, 248,245,238, 0,0,5,0},
    {9011, "Graphitschwarz", {"Grafietzwart", "Noir graphite", "Graphite black"}, 28,31,38, 28,31,38, 26,18,0,85},
    {9016, "Verkehrsweiß", {"Verkeerswit", "Blanc signalisation", "Traffic white"}, 252,255,255, 241,241,237, 3,0,0,0},
    {9017, "Verkehrsschwarz", {"Verkeerszwart", "Noir signalisation", "Traffic black"}, 20,23,28, 20,23,28, 29,18,0,89},
    {9018, "Papyrusweiß", {"Papyruswit", "Blanc papyrus", "Papyrus white"}, 219,227,222, 219,227,222, 4,0,2,11},
    {9022, "Perlhellgrau", {"Parelmoerlichtgrijs", "Gris clair nacré", "Pearl light grey"}, 156,156,156, 156,156,156, 0,0,0,39},
    {9023, "Perldunkelgrau", {"Parelmoerdonkergrijs", "Gris fonçé nacré", "Pearl dark grey"}, 119,121,118, 119,121,118, 0,0,0,0},
    };
    std::array<tRalEnt, cRalTableSize> table;
    for (int i = 0; i < cRalTableSize; ++i) {
        const Row& r = rows[i];
        // The values must follow the member order of tRalEnt. The last ten are all uint8_t, so
        // exchanging two members in the header, say g2 and b2, would put green into blue here
        // without a compiler message. This is also where the pointers become std::string copies.
        table[i] = tRalEnt{r.nr, r.de, {r.names[0], r.names[1], r.names[2]}, r.r1, r.g1, r.b1, r.r2, r.g2, r.b2,
                           r.c, r.m, r.y, r.k};
    }
    return table;
}

// Makes one finish entry, bound to the same member order as BuildTable. The single text in other
// fills the Dutch, French and English slots alike. The ten uint8_t parameters run from r1 to k,
// and a swapped pair in a call goes unnoticed by the compiler.
tRalEnt Finish(int32_t nr, const std::string& de, const std::string& other, uint8_t r1, uint8_t g1, uint8_t b1,
               uint8_t r2, uint8_t g2, uint8_t b2, uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
    return tRalEnt{nr, de, {other, other, other}, r1, g1, b1, r2, g2, b2, c, m, y, k};
}

}  // namespace

// The reference stays valid until static objects are destroyed at program end, so callers may hold
// on to rows by pointer. As the array is constant, several threads can read it without a lock.
const std::array<tRalEnt, cRalTableSize>& RalTable() {
    // A function-local static is built when control first gets here, and the language makes
    // concurrent first calls wait for that one construction. It also lets initialisers of other
    // static objects use the table, where a namespace-level variable might not have been built
    // yet.
    static const std::array<tRalEnt, cRalTableSize> table = BuildTable();
    return table;
}

// Number 0 does not occur in the table and is also what FindRalEnt leaves in its entry after a
// failed search. Code holding a tRalEnt therefore cannot tell a finish with number 0 from "nothing
// found" by nr alone; it has to look at the name or keep the returned bool.
const tRalEnt& RalAnodisedFinish() {
    // Both triples are 230,238,234, so RalEntToColor gives 230 + 256 * 238 + 65536 * 234 =
    // 15396582 and RalEntBrightness gives 702 / 3 = 234.
    static const tRalEnt e = Finish(0, "EV1", "EV1", 230, 238, 234, 230, 238, 234, 0, 0, 0, 40);
    return e;
}

const tRalEnt& RalBronzeFinish() {
    // The triples differ here, and the second one counts for display: the brightness is (126 + 99
    // + 64) / 3 = 96, where the first triple would give 91. The number is 0 again, so only the
    // name separates this entry from "EV1".
    static const tRalEnt e = Finish(0, "C34", "C34", 125, 92, 56, 126, 99, 64, 50, 50, 80, 10);
    return e;
}

// The position in this list is not the finish number: indices 0 to 3 hold 12, 13, 10 and 11.
// Search by nr instead of computing an index. These numbers lie below the smallest table number,
// 1000, so they cannot be mistaken for a table row.
const std::array<tRalEnt, 4>& RalFinishList() {
    // The four entries carry the same colour values as row 1000, so the number and the German name
    // are what tells them apart. Each has the brightness (203 + 185 + 141) / 3 = 176.
    static const std::array<tRalEnt, 4> list = {
        Finish(12, "Natur, gebeizt", "", 214, 199, 148, 203, 185, 141, 10, 10, 50, 10),
        Finish(13, "Dunkelbronze, gebeizt", "", 214, 199, 148, 203, 185, 141, 10, 10, 50, 10),
        Finish(10, "Natur, gebürstet", "", 214, 199, 148, 203, 185, 141, 10, 10, 50, 10),
        Finish(11, "Dunkelbronze, gebürstet", "", 214, 199, 148, 203, 185, 141, 10, 10, 50, 10)};
    return list;
}

// Cuts the text down to its first word, reads that as a number and searches the table for it. "
// 7016 matt " becomes "7016 matt", then "7016", then the number 7016, and entry receives the
// "Anthrazitgrau" row. On false, entry holds default values, not what the caller had in it. The
// text must not be a string inside entry itself, such as entry.name, because the clearing would
// empty it before it is read.
bool FindRalEnt(const std::string& text, tRalEnt& entry) {
    entry = tRalEnt{};
    // Only the space character counts as blank; a leading tab or line break stays in the text and
    // goes on to TryValInt. Empty text and text of nothing but spaces both give npos and end here.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    const auto last = text.find_last_not_of(' ');
    // last is inclusive, hence the + 1: in "  7016 matt " first is 2 and last is 10, so 9
    // characters are taken. Since the search from the left found a non-blank character, the search
    // from the right must find one too, so last needs no npos check.
    std::string t = text.substr(first, last - first + 1);
    const auto blank = t.find(' ');
    if (blank != std::string::npos) t.resize(blank);
    int32_t nr = 0;
    // A failed conversion counts as an ordinary miss and gives the same result as a number without
    // a row, so the caller cannot tell the two apart.
    if (!TryValInt(t, nr)) return false;
    // A plain scan that does not rely on the ordering. A number in a gap, such as 1008, is
    // compared with all 210 rows before the function gives up.
    for (const tRalEnt& r : RalTable()) {
        if (r.nr == nr) {
            // A full copy, names included, so the caller may change entry without touching the
            // shared table.
            entry = r;
            return true;
        }
    }
    return false;
}

// Picks the name for the language set at the moment of the call, so names fetched earlier stay in
// the old language after ProgramLanguage changes. An empty result can mean an unknown number or a
// language without names in the table; FindRalEnt tells the two cases apart.
std::string GetRalEntName(const std::string& text) {
    tRalEnt e;
    if (!FindRalEnt(text, e)) return {};
    // German has a member of its own, while the others sit in the language array in reverse of the
    // case order. For 7016 the branches give "Anthrazitgrau", "Anthracite grey", "Gris anthracite"
    // and "Antracietgrijs".
    switch (ProgramLanguage) {
        case lg_Deutsch: return e.name;
        case lg_Englisch: return e.language[2];
        case lg_Franzoesisch: return e.language[1];
        case lg_Niederl: return e.language[0];
        // There is no fallback to German or English, so a caller that must show something in
        // another language has to supply its own text.
        default: return {};
    }
}

// Packs the second triple with red in the lowest byte and blue in the third, the layout of a
// Windows COLORREF. Code expecting 0xRRGGBB would show red and blue exchanged. For 7016, with
// 54,61,65, the result is 54 + 15616 + 4259840 = 4275510, or 0x413D36.
uint32_t RalEntToColor(const tRalEnt& entry) {
    // Each component is at most 255, so the three parts never overlap and the top byte stays 0.
    // The largest result is 0xFFFFFF.
    return uint32_t(entry.r2) + 256u * entry.g2 + 65536u * entry.b2;
}

// The plain mean of the displayed red, green and blue, from 0 for black to 255 for white. The
// channels count equally, with no weighting for how bright the eye sees them: row 1026 with
// 255,255,0 gives 170, while pure red and pure blue would both give 85.
int32_t RalEntBrightness(const tRalEnt& entry) {
    const uint32_t c = RalEntToColor(entry);
    // Takes the bytes back out of the packed value, so the mean is always that of the displayed
    // colour. The integer division rounds down: 9005 with 6,7,7 gives 20 / 3 = 6. The sum is at
    // most 765, so the cast loses nothing.
    return static_cast<int32_t>(((c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF)) / 3);
}

}  // namespace quor
