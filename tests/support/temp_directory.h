// A scratch directory for tests that work on real files.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

struct TempDirectory {
    std::string path;

    TempDirectory()
    {
        char pattern[] = "/tmp/prandel-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made != nullptr ? made : "";
    }
    ~TempDirectory()
    {
        if (!path.empty()) {
            const int removed = std::system(("rm -rf '" + path + "'").c_str());
            (void)removed;  // a scratch directory left behind in /tmp harms no test
        }
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline bool write_file(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!bytes.empty())
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Over the file's own bytes, never cutting it short first: as the BBS
// writes its records while a night runs.
inline bool write_in_place(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline std::vector<unsigned char> bytes_of_text(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

inline std::vector<unsigned char> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}
