// What the night relies on from a platform, as checks that any platform can
// be put through: the system's (a plain program, platform_contract_main.cpp,
// so that the Windows build runs it under Wine as the POSIX build runs it
// here), the dry run over it, and the tests' fake (platform_contract_test.cpp).
// Each check makes what it needs through a ContractWorld, works in the
// current directory as the platform sees it, and tells each thing that
// does not hold to the contract's check.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"

// The directory, as a BBS or a sysop changes it behind the platform's back.
struct ContractWorld {
    ContractWorld() = default;
    ContractWorld(const ContractWorld&) = delete;
    ContractWorld& operator=(const ContractWorld&) = delete;
    virtual ~ContractWorld() = default;
    virtual bool write_file(const std::string& name, const std::string& bytes) = 0;
    virtual bool make_directory(const std::string& name) = 0;
    virtual bool remove_directory(const std::string& name) = 0;
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    // Whether the name is there in exactly that spelling, as the platform
    // under test would leave it.
    virtual bool exists(const std::string& name) = 0;
};

// The real current directory, by the C++ library's own calls.
struct RealDirectory : ContractWorld {
    bool write_file(const std::string& name, const std::string& bytes) override;
    bool make_directory(const std::string& name) override;
    bool remove_directory(const std::string& name) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool exists(const std::string& name) override;
};

struct Contract {
    Platform& platform;
    ContractWorld& world;
    std::function<void(bool holds, const std::string& what)> check;
};

struct ContractCheck {
    const char* name;
    void (*run)(Contract& contract);
};
extern const ContractCheck PLATFORM_CONTRACT[];
extern const int PLATFORM_CONTRACT_CHECKS;
