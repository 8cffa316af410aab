/*
 * Checks the two things that pass between an invoker and its root run: the arguments going in and
 * the channel records coming back. Argument cases go through parseRootRunArguments, and the
 * accepted ones are also sent through rootRunArguments and parsed again. Channel tests build bytes
 * with channelRecord and give them to relayInPieces, which feeds takeChannelBytes in pieces of a
 * chosen size, keeping one ChannelReader between calls. Temporary files stand in for the two
 * output streams, and drain reads them back.
 */
#include "root_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ArgumentsCase {
    std::vector<std::string> arguments;
    bool accepted;
    // Compared only when accepted is true, so refused cases leave it at {}.
    RootRunRequest request;
};

// The root run takes its fixed choice and nothing else: no word of the
// invoker's beyond the two options, each once.
TEST(RootRunArgumentsTest, OnlyTheFixedChoiceIsTaken) {
    const ArgumentsCase cases[] = {
        {{}, true, {}},
        {{"--now"}, true, {.now = true}},
        {{"--make-readable"}, true, {.makeReadable = true}},
        {{"--make-readable", "--now"}, true, {.now = true, .makeReadable = true}},
        {{"--now", "--now"}, false, {}},
        {{"--check"}, false, {}},
        {{"--daemon"}, false, {}},
        {{"/bin/sh"}, false, {}},
        {{"--now", ""}, false, {}},
        {{"--now=yes"}, false, {}},
    };
    for (const ArgumentsCase& c : cases) {
        std::vector<char*> argv;
        std::vector<std::string> copies = c.arguments;
        // The parser takes writable char pointers, so these point into copies, which must stay
        // alive and unchanged until the call returns. No null pointer ends the list: argc alone
        // bounds it, and it is 0 for the first case.
        for (std::string& argument : copies) argv.push_back(argument.data());
        // Both fields start true, so the case with no arguments passes only if the parser clears
        // what it was not given.
        RootRunRequest request{.now = true, .makeReadable = true};
        const bool accepted =
            parseRootRunArguments(static_cast<int>(argv.size()), argv.data(), request);
        std::string shown;
        for (const std::string& argument : c.arguments) shown += "[" + argument + "]";
        EXPECT_EQ(accepted, c.accepted) << shown;
        if (c.accepted) {
            EXPECT_EQ(request.now, c.request.now) << shown;
            EXPECT_EQ(request.makeReadable, c.request.makeReadable) << shown;
            // What the invoker sends is what root takes.
            std::vector<std::string> sent = rootRunArguments(request);
            EXPECT_EQ(sent.front(), kRootRunOption);
            std::vector<char*> again;
            // The parser expects what follows kRootRunOption, so the first word is skipped.
            for (auto it = sent.begin() + 1; it != sent.end(); ++it) again.push_back(it->data());
            RootRunRequest back;
            EXPECT_TRUE(parseRootRunArguments(static_cast<int>(again.size()), again.data(), back));
            EXPECT_EQ(back.now, request.now);
            EXPECT_EQ(back.makeReadable, request.makeReadable);
        }
    }
}

// Bytes as the invoker reads them back from two files standing for its
// standard output and error.
struct Relayed {
    // Stays 0 unless a piece is refused; then it holds that piece's error, as no later piece is
    // fed.
    int result = 0;
    std::string out;
    std::string error;
    ChannelReader reader;
};

std::string drain(int fd) {
    std::string text;
    // The relay wrote through this same descriptor and left its offset at the end, so without the
    // seek the first read would find nothing.
    lseek(fd, 0, SEEK_SET);
    char bytes[4096];
    for (ssize_t count; (count = read(fd, bytes, sizeof bytes)) > 0;) {
        text.append(bytes, static_cast<std::size_t>(count));
    }
    return text;
}

// piece must be above 0, or the loop would never advance. The last piece may be shorter, since
// substr stops at the end of the channel.
Relayed relayInPieces(const std::string& channel, std::size_t piece) {
    Relayed relayed;
    std::FILE* out = std::tmpfile();
    std::FILE* error = std::tmpfile();
    if (out == nullptr || error == nullptr) {
        ADD_FAILURE() << "tmpfile";
        return relayed;
    }
    for (std::size_t at = 0; at < channel.size() && relayed.result == 0; at += piece) {
        relayed.result =
            takeChannelBytes(relayed.reader, std::string_view(channel).substr(at, piece),
                             fileno(out), fileno(error));
    }
    relayed.out = drain(fileno(out));
    relayed.error = drain(fileno(error));
    std::fclose(out);
    std::fclose(error);
    return relayed;
}

TEST(ChannelTest, RelaysEachStreamByteForByteWhateverThePieces) {
    // The explicit 17 keeps the zero byte and the 0xff after it, where a plain literal would end
    // at the zero. With the x's the record holds 70017 bytes, so its length (00 01 11 81) needs
    // more than two bytes.
    const std::string output = std::string("errno = EACCES\n\0\xff", 17) + std::string(70000, 'x');
    const std::string channel = channelRecord(kChannelReady, "") +
                                channelRecord(kChannelError, "kern.sysv.shmseg: missing -> 64\n") +
                                channelRecord(kChannelOutput, output) +
                                channelRecord(kChannelOutput, "1") +
                                channelRecord(kChannelStatus, "\x01");
    // Pieces of 1 and 3 bytes split the five-byte headers, 4096 splits the long output, and the
    // full size delivers several records in one call.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{4096}, channel.size()}) {
        const Relayed relayed = relayInPieces(channel, piece);
        EXPECT_EQ(relayed.result, 0) << piece;
        EXPECT_TRUE(relayed.out == output + "1") << piece;
        EXPECT_EQ(relayed.error, "kern.sysv.shmseg: missing -> 64\n") << piece;
        EXPECT_EQ(relayed.reader.status, 1) << piece;
        EXPECT_TRUE(relayed.reader.pending.empty()) << piece;
    }
}

TEST(ChannelTest, StatusAboveOneTwentySevenIsKept) {
    const Relayed relayed = relayInPieces(channelRecord(kChannelStatus, "\x4d"), 1);
    EXPECT_EQ(relayed.reader.status, 77);
    // Read as a signed char, 0xff would be -1, the value that means no status has come yet.
    EXPECT_EQ(relayInPieces(channelRecord(kChannelStatus, "\xff"), 2).reader.status, 255);
}

struct BadChannelCase {
    const char* name;
    std::string channel;
};

// What is no record in its place ends the relay: a run that ended half-way
// is told from one that said how it went.
TEST(ChannelTest, RefusesWhatIsNoRecordInItsPlace) {
    const std::string status = channelRecord(kChannelStatus, "\x01");
    const BadChannelCase cases[] = {
        {"unknown kind", channelRecord('x', "1")},
        {"output after the status", status + channelRecord(kChannelOutput, "1")},
        {"a second status", status + status},
        {"ready after output",
         channelRecord(kChannelOutput, "1") + channelRecord(kChannelReady, "")},
        {"ready with bytes", channelRecord(kChannelReady, "x")},
        {"a status of two bytes", channelRecord(kChannelStatus, "01")},
    };
    for (const BadChannelCase& c : cases) {
        // The whole channel goes in one call, so a bad second record must be caught even when it
        // arrives together with a good first one.
        EXPECT_EQ(relayInPieces(c.channel, c.channel.size()).result, EPROTO) << c.name;
    }
    // The full record is 10 bytes, 1 of kind, 4 of length and 5 of text; the first 7 end after
    // "12". That is no error, only unfinished, so the bytes wait in pending.
    const Relayed cut = relayInPieces(channelRecord(kChannelOutput, "12345").substr(0, 7), 1);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.out, "") << "a record is written only once it is whole";
    EXPECT_EQ(cut.reader.status, -1);
    EXPECT_FALSE(cut.reader.pending.empty());
}

}  // namespace
