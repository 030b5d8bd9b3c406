// A model of what a power cut would leave on the disk: the files as the
// night sees them, what each sync made durable, and every state a cut at
// this moment may leave.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<unsigned char>;

using Files = std::map<std::string, Bytes>;
using Directory = std::map<std::string, unsigned long long>;  // name to file number

// A write or a truncate since the file's last sync.
struct PendingWrite {
    bool truncate = false;
    std::size_t offset = 0;  // where the bytes go, or the length cut to
    Bytes bytes;
};

// What the disk holds at one moment: the files as the night sees them, the
// file data as the last sync of each left it with the writes since, and the
// directory as it may stand after a power cut: as the last directory sync
// left it, or with any of the later changes made in their order.
struct Disk {
    Files files;
    Directory directory;
    std::map<unsigned long long, Bytes> synced;
    std::map<unsigned long long, std::vector<PendingWrite>> pending;
    std::vector<Directory> directories_since_sync;

    // What a power cut may leave of one file: its writes since its last sync
    // happen in their order up to any one of them (a file's length changes
    // in order), and of those any subset may have lost its data (XFS; ext4
    // without data=ordered). Where the file grew, a lost write reads as what
    // the disk held there: the bytes a truncate since the sync cut off (the
    // zeroing of their block lost too), else zeros.
    std::vector<Bytes> contents_after_a_cut(unsigned long long number) const
    {
        const Bytes base = synced.count(number) != 0 ? synced.at(number) : Bytes{};  // never synced: maybe nothing
        const auto found = pending.find(number);
        const Bytes* now = current(number);
        if (found == pending.end() || found->second.empty()) {
            if (now != nullptr && *now != base)
                return {base, *now};  // changed by hand, outside the night
            return {base};
        }
        const std::vector<PendingWrite>& writes = found->second;
        std::vector<Bytes> contents;
        for (std::size_t done = 0; done <= writes.size(); ++done) {
            for (std::size_t lost = 0; lost < (std::size_t{1} << done); ++lost) {
                Bytes content = base;
                Bytes on_disk = base;  // what the disk holds, past a truncate too
                for (std::size_t i = 0; i < done; ++i) {
                    const PendingWrite& write = writes[i];
                    if (write.truncate) {
                        content.resize(write.offset);
                        continue;
                    }
                    const std::size_t end = write.offset + write.bytes.size();
                    const std::size_t length = content.size();
                    if (length < end)
                        content.resize(end, 0);
                    if ((lost & (std::size_t{1} << i)) != 0) {
                        for (std::size_t at = std::max(length, write.offset); at < end && at < on_disk.size(); ++at)
                            content[at] = on_disk[at];
                        continue;
                    }
                    std::copy(write.bytes.begin(), write.bytes.end(), content.begin() + static_cast<long>(write.offset));
                    if (on_disk.size() < end)
                        on_disk.resize(end, 0);
                    std::copy(write.bytes.begin(), write.bytes.end(), on_disk.begin() + static_cast<long>(write.offset));
                }
                if (std::find(contents.begin(), contents.end(), content) == contents.end())
                    contents.push_back(std::move(content));
            }
        }
        return contents;
    }

    // Every state a power cut at this moment may leave: a directory from the
    // list, and each of its files as contents_after_a_cut allows, in every
    // combination. Each state is a disk of its own, its files synced as they are.
    std::vector<Disk> crash_states() const
    {
        std::vector<Disk> states;
        for (const Directory& entries : directories_since_sync) {
            std::vector<std::pair<std::string, std::vector<Bytes>>> choices;
            for (const auto& [name, number] : entries)
                choices.emplace_back(name, contents_after_a_cut(number));
            std::vector<std::size_t> pick(choices.size(), 0);
            for (;;) {
                Disk state;
                state.directory = entries;
                for (std::size_t i = 0; i < choices.size(); ++i)
                    state.files[choices[i].first] = choices[i].second[pick[i]];
                states.push_back(state.as_found());
                std::size_t i = 0;
                for (; i < choices.size() && ++pick[i] == choices[i].second.size(); ++i)
                    pick[i] = 0;
                if (i == choices.size())
                    break;
            }
        }
        return states;
    }

    // The disk as a night that starts now finds it: everything on it synced.
    Disk as_found() const
    {
        Disk found;
        found.files = files;
        found.directory = directory;
        for (const auto& [name, number] : directory)
            found.synced[number] = files.at(name);
        found.directories_since_sync = {directory};
        return found;
    }

    const Bytes* current(unsigned long long number) const
    {
        for (const auto& [name, file_number] : directory) {
            if (file_number == number)
                return &files.at(name);
        }
        return nullptr;
    }

    void record(unsigned long long number, PendingWrite write) { pending[number].push_back(std::move(write)); }
};
