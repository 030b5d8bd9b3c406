// A transcript of what the suite's nights say and which calls the strace
// tests see, for a change that is to alter neither: with PRANDEL_TRANSCRIPT
// naming a file, each test appends its texts to it under its own name.
// Sorted by test, two transcripts of the same code are the same.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#ifndef PRANDEL_WITHOUT_GTEST
#include <gtest/gtest.h>
#endif

inline void add_to_transcript(const char* kind, const std::string& text)
{
#ifdef PRANDEL_WITHOUT_GTEST
    (void)kind;
    (void)text;
#else
    const char* path = std::getenv("PRANDEL_TRANSCRIPT");
    if (path == nullptr || *path == '\0' || text.empty())
        return;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "(none)";
    // What differs from run to run: the scratch directories, the temporary
    // copy's name, process numbers and addresses in a trace.
    static const std::regex scratch("/tmp/prandel-test-[A-Za-z0-9]{6}");
    static const std::regex copy("prandel\\.~[A-Za-z0-9?]{2}");
    std::string kept = std::regex_replace(text, scratch, "/tmp/prandel-test-X");
    kept = std::regex_replace(kept, copy, "prandel.~XX");
    std::FILE* out = std::fopen(path, "a");
    if (out == nullptr)
        return;
    std::string block = "== " + name + " " + kind + "\n" + kept + "\n";
    for (std::size_t at = 0; (at = block.find('\n', at)) != std::string::npos && at + 1 < block.size(); at += 2)
        block.insert(at + 1, "| ");
    (void)std::fwrite(block.data(), 1, block.size(), out);
    (void)std::fclose(out);
#endif
}
