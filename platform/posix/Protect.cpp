/*
 * Encrypts short texts with libsodium's secretbox under a random key kept in a file of the current
 * user, and decrypts them again. ProtectData makes the key file on first use, while UnprotectData
 * only reads an existing one. Both find it through KeyFilePath, whose override is the one piece of
 * shared state and is guarded by a mutex. Failures inside the helpers are thrown: ProtectData lets
 * them through to its caller, UnprotectData turns them into false.
 */
#include "platform/Protect.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sodium.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex keyPathMutex;
std::string keyPathOverride;

// The first source that fits wins: the override, XDG_CONFIG_HOME, HOME, then the user database. A
// relative value in either variable is passed over, so the key's place doesn't depend on the
// working folder.
std::string KeyFilePath() {
    {
        std::lock_guard<std::mutex> lock(keyPathMutex);
        if (!keyPathOverride.empty()) return keyPathOverride;
    }
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/qz_update/protect.key";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else {
        struct passwd pw, *res = nullptr;
        char buf[4096];
        if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) home = res->pw_dir;
    }
    if (home.empty()) throw std::runtime_error("protect: no home folder for the key file");
    return home + "/.config/qz_update/protect.key";
}

void MakeParents(const std::string& file) {
    // Starts at 1 to pass over the leading slash. For "/home/u/.config/qz_update/protect.key" it
    // makes each folder down to "/home/u/.config/qz_update" and leaves the file itself alone.
    for (std::size_t pos = 1; pos < file.size(); ++pos) {
        if (file[pos] != '/') continue;
        std::string dir = file.substr(0, pos);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("protect: cannot create " + dir + ": " + std::strerror(errno));
    }
}

// Reads the key; false when there is no key file. A key file that others could read, that belongs to
// someone else or is not a plain file of the right size is refused.
bool ReadKey(const std::string& path, unsigned char (&key)[crypto_secretbox_KEYBYTES]) {
    // With O_NOFOLLOW a symbolic link in the file's place fails to open, and so throws instead of
    // counting as a missing key.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A missing parent folder gives ENOENT too, so a first run reaches MakeParents.
        if (errno == ENOENT) return false;
        throw std::runtime_error("protect: cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat st;
    // Checked on the open descriptor, so the answers hold for the very file that is read, even if
    // the name changes hands meanwhile.
    bool sound = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                 (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(sizeof key);
    ssize_t n = sound ? ::read(fd, key, sizeof key) : -1;
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof key)) {
        sodium_memzero(key, sizeof key);
        throw std::runtime_error("protect: key file refused: " + path);
    }
    return true;
}

// The key file appears whole or not at all: written under a temporary name (mode 0600) and linked
// into place, which fails when another process was first; then that one's key is used.
void LoadOrCreateKey(unsigned char (&key)[crypto_secretbox_KEYBYTES]) {
    std::string path = KeyFilePath();
    if (ReadKey(path, key)) return;
    MakeParents(path);
    // In the same folder as the target, because a hard link cannot cross file systems.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(tmp.data()); // mode 0600
    if (fd < 0) throw std::runtime_error("protect: cannot create key file: " + std::string(std::strerror(errno)));
    randombytes_buf(key, sizeof key);
    // Synced before the link, so the final name isn't given to a key that is still unwritten.
    bool ok = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    int linkErr = 0;
    // Unlike a rename, link never replaces an existing file; a key that already encrypted
    // something would otherwise be lost.
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0) linkErr = errno;
    ::unlink(tmp.c_str());
    sodium_memzero(key, sizeof key);
    if (!ok || (linkErr != 0 && linkErr != EEXIST))
        throw std::runtime_error("protect: cannot create key file " + path);
    // Winner and loser of the race both take the key from the file now in place, not from their
    // own buffer.
    if (!ReadKey(path, key)) throw std::runtime_error("protect: key file vanished: " + path);
}

void InitSodium() {
    // sodium_init returns 1 when it has run before, so repeated calls pass.
    if (sodium_init() < 0) throw std::runtime_error("protect: libsodium cannot start");
}

} // namespace

// An empty path brings back the default places.
void SetProtectKeyFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(keyPathMutex);
    keyPathOverride = path;
}

std::string ProtectData(const std::string& plain) {
    InitSodium();
    unsigned char key[crypto_secretbox_KEYBYTES];
    LoadOrCreateKey(key);
    // Layout: nonce, MAC, ciphertext. Five bytes of text give 24 + 16 + 5 = 45 bytes, or 60 base64
    // characters.
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key);
    sodium_memzero(key, sizeof key);

    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string b64(sodium_base64_ENCODED_LEN(box.size(), variant), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(box.data()), box.size(), variant);
    // ENCODED_LEN counts the ending NUL, which is cut off here.
    b64.resize(std::strlen(b64.c_str()));
    return ProtectedPrefix + b64;
}

// `plain` is written only on success, after the MAC has been verified.
bool UnprotectData(const std::string& stored, std::string& plain) {
    const std::size_t prefixLen = std::strlen(ProtectedPrefix);
    if (stored.compare(0, prefixLen, ProtectedPrefix) != 0) return false;
    try {
        InitSodium();
        std::string b64 = stored.substr(prefixLen);
        std::string box(b64.size(), '\0');
        std::size_t boxLen = 0;
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), b64.data(), b64.size(),
                              nullptr, &boxLen, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
            return false;
        if (boxLen < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return false;
        unsigned char key[crypto_secretbox_KEYBYTES];
        if (!ReadKey(KeyFilePath(), key)) return false;
        const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
        // Still includes the MAC: a 45-byte box leaves 21 here and 5 bytes of text.
        std::size_t ctLen = boxLen - crypto_secretbox_NONCEBYTES;
        std::string out(ctLen - crypto_secretbox_MACBYTES, '\0');
        int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                            nonce + crypto_secretbox_NONCEBYTES, ctLen, nonce, key);
        sodium_memzero(key, sizeof key);
        if (rc != 0) return false;
        plain = std::move(out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace platform
