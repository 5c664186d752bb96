// Every road that makes a file or folder outside the maker, once; the check names each line.
#include <fstream>
#include <sys/stat.h>

void Roads(const std::string& name, int fd, char* buf, sqlite3* db) {
    int a = ::open(name.c_str(), O_RDWR |
                                     O_CREAT, 0644);
    creat("x", 0644);
    ::mkdir("d", 0755);
    mkdirat(fd, "d", 0755);
    mkstemp(buf);
    FILE* f = fopen(name.c_str(), "wb");
    std::ofstream out(name);
    std::filesystem::create_directories(name);
    fs::copy_file(name, name);
    sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    mkfifo("p", 0600);
    std::fstream both(name);
    xmlSaveFormatFile(name.c_str(), doc, 1);
}

// What reads, or makes through the maker, is no road.
void NotRoads(const std::string& name, sqlite3* db, QPainter& painter, QImage& image, QBuffer& buffer) {
    FILE* r = fopen(name.c_str(), "rb");
    std::ifstream in(name);
    // ::mkdir("commented", 0755);
    /* creat("x", 0);
       O_CREAT */
    const char* text = "O_CREAT mkdir( creat( std::ofstream";
    os::MakeNewFile(name, O_RDWR);
    os::MakeNewFolder(name);
    sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, teamvfs::Name());
    painter.save();
    image.save(&buffer, "PNG");
    std::string mkdirName, created;
    bool creates = ofstreamLike;
}
