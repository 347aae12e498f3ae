// Minisign verification against keys and signatures that the real minisign tool made before the
// tests ran (tools/make_test_fixtures.py).
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <functional>

#include "../tools/made_fixtures.hpp"
#include "update/hashing_feed.hpp"
#include "update/signature.hpp"

namespace ravelin::update {
namespace {

// The trusted comment that make_test_fixtures.py signs.
constexpr const char* kTrustedComment = "ravelin 2.0.0 release\tbuild 17";

std::string base64(std::string_view bytes) {
    // The length from libsodium includes a closing zero byte: three bytes of input give 5, of
    // which 4 are text.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string unbase64(std::string_view b64) {
    // Decoded data is never longer than its Base64, so this is room enough; the real length is set
    // afterwards.
    std::string out(b64.size(), '\0');
    std::size_t length = 0;
    // The first null allows no characters to be skipped, so a blank or line end is an error. The
    // second null, in place of an end pointer, makes anything left over after the data an error
    // too.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("bad Base64 in fixture");
    out.resize(length);
    return out;
}

// Splits at line feeds and drops them. A final line feed adds no empty line, and a last line
// without one still counts: "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        // On a last line without a line feed, nl - at is a huge number, which substr cuts down to
        // the rest of the text.
        lines.push_back(text.substr(at, nl - at));
        // Without this, npos + 1 would wrap round to 0 and the loop would start over for ever.
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return lines;
}

// Every line gets the ending, the last one included, so splitting and joining gives back a file
// that ended in a line feed. With "\r\n" it turns the file into one with Windows line ends.
std::string join_lines(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string out;
    for (const auto& line : lines) out += line + end;
    return out;
}

// Line `index` of a key or signature file rewritten by `edit`.
std::string with_line(const std::string& file, std::size_t index,
                      const std::function<void(std::string&)>& edit) {
    auto lines = lines_of(file);
    // at() throws when the file has fewer lines, so a wrong index cannot pass unnoticed.
    edit(lines.at(index));
    return join_lines(lines);
}

// The Base64 payload on line `index` decoded, edited and encoded again.
std::string with_payload(const std::string& file, std::size_t index,
                         const std::function<void(std::string&)>& edit) {
    return with_line(file, index, [&](std::string& line) {
        // The edit sees the raw bytes. Encoding them again keeps the line correct Base64 even when
        // the edit changes their number, so that the check behind the decoding is the one put to
        // the test.
        std::string raw = unbase64(line);
        edit(raw);
        line = base64(raw);
    });
}

// A view and not a copy: the string must outlive every use of the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The data, keys and signatures are made once for the whole suite and shared. The tests must leave
// them unchanged and edit copies instead, or later tests would depend on the order.
class UpdateSignature : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // sodium_init gives 0 the first time, 1 when it has run before and a negative number on
        // failure, so both 0 and 1 are fine.
        ASSERT_GE(sodium_init(), 0);
        data_ = made_fixtures::data("random.bin");
        // 307,205 bytes. The odd five make the archive end within a piece: in pieces of 16,384 it
        // is 18 whole ones and a last one of 12,293.
        ASSERT_EQ(data_.size(), 300u * 1024 + 5);
        key_a_ = made_fixtures::minisign_public_key("a");
        key_b_ = made_fixtures::minisign_public_key("b");
        prehashed_ = made_fixtures::minisign_signature(data_, "a");
        // The older form signs the archive itself, the newer one a hash of it. The two are marked
        // by the algorithm bytes "Ed" and "ED" at the start of the signature.
        legacy_ = made_fixtures::minisign_signature(data_, "a", /*legacy=*/true);
        other_ = made_fixtures::minisign_signature(data_, "b");
        empty_sig_ = made_fixtures::minisign_signature("", "a");
    }

    // Keys and signatures are passed as the Base64 of the whole minisign file, comments included,
    // so their payload lines are encoded twice.
    static Result<Verified> verify(const std::string& key_file, const std::string& sig_file,
                                   const std::string& data) {
        return verify_minisign(base64(key_file), base64(sig_file), bytes_of(data));
    }

    static std::string data_, key_a_, key_b_, prehashed_, legacy_, other_, empty_sig_;
};
// Static members need this one definition outside the class; they stay empty until SetUpTestSuite
// fills them.
std::string UpdateSignature::data_, UpdateSignature::key_a_, UpdateSignature::key_b_,
    UpdateSignature::prehashed_, UpdateSignature::legacy_, UpdateSignature::other_,
    UpdateSignature::empty_sig_;

TEST_F(UpdateSignature, AcceptsWhatMinisignSigned) {
    struct Case {
        const char* name;
        std::string key, sig, data;
    };
    const auto crlf = [](const std::string& file) { return join_lines(lines_of(file), "\r\n"); };
    // Works on a copy and takes off the last character, so the file has to end in a line feed.
    const auto no_final_newline = [](std::string file) {
        file.pop_back();
        return file;
    };
    const Case cases[] = {
        {"prehashed", key_a_, prehashed_, data_},
        {"legacy", key_a_, legacy_, data_},
        {"empty archive", key_a_, empty_sig_, ""},
        {"CRLF line ends", crlf(key_a_), crlf(prehashed_), data_},
        {"no final line feed", no_final_newline(key_a_), no_final_newline(legacy_), data_},
        // Untrusted comments are not covered by any signature; any UTF-8 text will do.
        {"other untrusted comments",
         with_line(key_a_, 0, [](std::string& l) { l = "untrusted comment: Schlüssel für Ravelin"; }),
         with_line(prehashed_, 0, [](std::string& l) { l += " – geändert"; }), data_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified = verify(c.key, c.sig, c.data);
        ASSERT_TRUE(verified.ok()) << verified.error();
        // The trusted comment is handed back without its "trusted comment: " prefix, and without a
        // carriage return in the CRLF row.
        EXPECT_EQ(verified->trusted_comment, kTrustedComment);
    }
}

// Fed piece by piece as a download arrives, the verdict is the one over the whole archive.
TEST_F(UpdateSignature, PiecewiseFeedingGivesTheSameVerdict) {
    std::string tampered = data_;
    // Changes a single bit far from both ends of the archive.
    tampered[12345] = static_cast<char>(tampered[12345] ^ 0x20);
    struct Case {
        const char* name;
        std::string sig;
        std::string fed;
        bool holds;
    };
    const Case cases[] = {
        {"prehashed", prehashed_, data_, true},
        {"legacy", legacy_, data_, true},
        {"prehashed, one byte differs", prehashed_, tampered, false},
        {"legacy, one byte differs", legacy_, tampered, false},
    };
    for (const auto& c : cases) {
        // The first size is larger than the archive, so everything arrives in one piece; the last
        // makes 43,887 pieces that fit no round block size.
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{16384}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            auto verifier = ArchiveVerifier::make(base64(key_a_), base64(c.sig));
            ASSERT_TRUE(verifier.ok()) << verifier.error();
            // A first, abandoned answer (a redirect's body) is dropped by the restart.
            verifier->append(bytes_of("moved elsewhere"));
            // Without the restart the redirect's bytes would count as the beginning of the
            // archive, and the rows that should hold would fail.
            verifier->restart();
            const auto all = bytes_of(c.fed);
            for (std::size_t at = 0; at < all.size(); at += piece) {
                // The last piece is usually shorter; min keeps it from reaching past the end.
                verifier->append(all.subspan(at, std::min(piece, all.size() - at)));
            }
            // The tampered bytes are both fed and passed here, so it is the signature that has to
            // fail and not the comparison with what was fed.
            auto verified = verifier->finish(all);
            EXPECT_EQ(verified.ok(), c.holds) << (verified.ok() ? "" : verified.error());
        }
    }
}

// The bytes given to finish must be the ones that were fed. Otherwise an archive could get a
// verdict that was reached over different data.
TEST_F(UpdateSignature, FinishRefusesBytesThatWereNotFed) {
    const auto all = bytes_of(data_);
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto verifier = ArchiveVerifier::make(base64(key_a_), base64(legacy ? legacy_ : prehashed_));
        ASSERT_TRUE(verifier.ok()) << verifier.error();
        // The verifier takes the form from the signature, so the caller does not have to say which
        // one it is.
        EXPECT_EQ(verifier->prehashed(), !legacy);
        // One byte short, the smallest gap there can be. The archive passed to finish is the
        // genuine one, so only the missing byte can cause the refusal.
        verifier->append(all.first(all.size() - 1));
        EXPECT_FALSE(verifier->finish(all).ok());
        // A finished verifier holds nothing: finishing again without feeding fails too.
        EXPECT_FALSE(verifier->finish(all).ok());
        // After a finish the verifier can be used again, but only through a restart and a complete
        // new feed.
        verifier->restart();
        verifier->append(all);
        EXPECT_TRUE(verifier->finish(all).ok());
    }
}

// Hashed on a thread of its own while the pieces arrive, the verdict is still the one over the whole
// archive, however the pieces fall against the feed's buffers, with the receiving waiting for a free
// buffer or not, and after an abandoned first answer that was partly hashed already.
TEST_F(UpdateSignature, AFeedOnItsOwnThreadGivesTheOneShotVerdict) {
    std::string tampered = data_;
    // The last byte, so that a feed which loses the end of its last, partly filled buffer would
    // miss the change.
    tampered[data_.size() - 1] = static_cast<char>(tampered[data_.size() - 1] ^ 0x01);
    struct Feeding {
        const char* name;
        // The size of the pieces passed in, then the size and number of the feed's own buffers. 0
        // in the next field means no drain on the way.
        std::size_t piece, buffer_bytes, buffers;
        std::size_t drain_at;  // a drain half way, as a caller checking progress might
    };
    // 1000-byte pieces against 777-byte buffers split the first piece into 777 and 223. With one
    // buffer, filling and hashing have to take turns. A piece of 65,536 is far more than three
    // buffers of 1000 can hold, so a single append has to wait for buffers to come free again.
    const Feeding feedings[] = {
        {"large pieces, default buffers", std::size_t{1} << 20, HashingFeed::kBufferBytes,
         HashingFeed::kBuffers, 0},
        {"network-sized pieces", 16384, HashingFeed::kBufferBytes, HashingFeed::kBuffers, 100000},
        {"pieces straddling small buffers", 1000, 777, 2, 0},
        {"odd pieces, one buffer", 7, 4096, 1, 12345},
        {"byte by byte into small buffers", 1, 64, 2, 0},
        {"pieces larger than all buffers together", 65536, 1000, 3, 0},
    };
    const std::string abandoned(50000, 'r');  // a redirect's body, partly hashed before the restart
    for (const auto& [sig_name, sig] : {std::pair{"prehashed", prehashed_}, std::pair{"legacy", legacy_}}) {
        for (const std::string* data : {&data_, &tampered}) {
            // The one-shot check sets the expected verdict; the next line makes sure that it is
            // itself right, as both ways could be wrong alike.
            const bool expected = verify(key_a_, sig, *data).ok();
            EXPECT_EQ(expected, data == &data_);
            for (const auto& f : feedings) {
                SCOPED_TRACE(std::string(sig_name) + (data == &data_ ? "" : ", tampered") + ", " + f.name);
                auto verifier = ArchiveVerifier::make(base64(key_a_), base64(sig));
                ASSERT_TRUE(verifier.ok()) << verifier.error();
                // The feed works on the verifier by reference, so the verifier is declared first
                // and is destroyed last.
                HashingFeed feed(*verifier, f.buffer_bytes, f.buffers);
                feed.restart();
                feed.append(bytes_of(abandoned));
                // Comes while bytes of the abandoned body may still be queued or being hashed;
                // none of them may end up in the new hash.
                feed.restart();
                const auto all = bytes_of(*data);
                for (std::size_t at = 0; at < all.size(); at += f.piece) {
                    // True for just the one piece that contains drain_at: with pieces of 16,384
                    // and 100,000 that is the piece starting at 98,304. Feeding has to go on
                    // normally after the drain.
                    if (f.drain_at != 0 && at <= f.drain_at && f.drain_at < at + f.piece) feed.drain();
                    feed.append(all.subspan(at, std::min(f.piece, all.size() - at)));
                }
                // finish goes to the verifier directly and not through the feed, so the feed's
                // thread must have hashed everything queued before it.
                feed.drain();
                auto verified = verifier->finish(all);
                EXPECT_EQ(verified.ok(), expected) << (verified.ok() ? "" : verified.error());
            }
        }
    }
}

// A download that fails half way drops the feed with pieces still queued: that ends at once, and the
// verifier neither passes the half it saw nor is spoilt for a fresh start.
TEST_F(UpdateSignature, AFeedDroppedMidDownloadLeavesNothingBehind) {
    const auto all = bytes_of(data_);
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto verifier = ArchiveVerifier::make(base64(key_a_), base64(legacy ? legacy_ : prehashed_));
        ASSERT_TRUE(verifier.ok()) << verifier.error();
        {
            // 64 buffers of 512 bytes hold 32,768 bytes, while half the archive is 153,602.
            // Leaving the block without a drain therefore destroys the feed while pieces may still
            // be waiting.
            HashingFeed feed(*verifier, 512, 64);
            feed.append(all.first(all.size() / 2));
        }
        EXPECT_FALSE(verifier->finish(all).ok());
        {
            HashingFeed feed(*verifier, 1000, 2);
            // The first feed left a part of the archive in the verifier, or nothing after the
            // failed finish; the restart begins from a known state either way.
            feed.restart();
            feed.append(all.first(all.size() / 2));
            // With the drain the whole half is certainly hashed, so the refusal below does not
            // depend on how far the thread had got.
            feed.drain();
            EXPECT_FALSE(verifier->finish(all).ok()) << "half the archive passed";
        }
        // The same verifier has by now been through two broken attempts, and a restart with a full
        // feed must still be enough.
        HashingFeed feed(*verifier);
        feed.restart();
        feed.append(all);
        feed.drain();
        EXPECT_TRUE(verifier->finish(all).ok());
    }
}

// Every row spoils one thing and names the check that must catch it. Without the expected text a
// row could pass because an earlier check, such as the one on the form, refused the input.
TEST_F(UpdateSignature, RejectsEverythingElse) {
    struct Case {
        const char* name;
        std::string key, sig, data;
        std::string error;  // part of the failure text: the check that caught it
    };
    // Parts of the messages, long enough to tell the checks apart, so that the rest of the wording
    // can change freely.
    const std::string different_key = "different key", data_mismatch = "does not match the archive",
                      comment_mismatch = "trusted comment signature",
                      key_form = "public key is not in minisign form",
                      sig_form = "signature is not in minisign form", not_utf8 = "not UTF-8",
                      unknown_algorithm = "not supported";
    std::string one_byte_changed = data_;
    one_byte_changed[one_byte_changed.size() / 2] ^= 0x01;
    std::string last_byte_changed = data_;
    // Flips the top bit of the very last byte, which a check that stops early would miss.
    last_byte_changed.back() ^= static_cast<char>(0x80);
    // Offsets count decoded bytes: two for the algorithm, eight for the key id, then the key (32)
    // or the signature (64). So 2 and 9 hit the id and 40 the signature. The global signature is
    // 64 bytes with nothing before it. The inner lambda copies `at`, as it outlives the call that
    // made it.
    const auto flip_at = [](std::size_t at) { return [at](std::string& raw) { raw.at(at) ^= 0x01; }; };

    // The archive's signature is checked before the trusted comment's: a flipped signature bit
    // spoils both, since the global signature covers the first one, yet the archive mismatch is
    // what gets reported. Key b carrying key a's id passes the comparison of ids and fails only at
    // the signature, so the id alone proves nothing. Swapping "Ed" and "ED" keeps the form correct
    // but has the signature checked over the wrong message.
    const Case cases[] = {
        // Right form, wrong content.
        {"another key", key_b_, prehashed_, data_, different_key},
        {"signed by another key", key_a_, other_, data_, different_key},
        {"one byte changed, prehashed", key_a_, prehashed_, one_byte_changed, data_mismatch},
        {"one byte changed, legacy", key_a_, legacy_, one_byte_changed, data_mismatch},
        {"last byte changed", key_a_, prehashed_, last_byte_changed, data_mismatch},
        {"byte appended", key_a_, prehashed_, data_ + "x", data_mismatch},
        {"byte missing", key_a_, legacy_, data_.substr(0, data_.size() - 1), data_mismatch},
        {"trusted comment changed", key_a_, with_line(prehashed_, 2, [](std::string& l) { l.back() = '8'; }),
         data_, comment_mismatch},
        {"trusted comment dropped", key_a_,
         with_line(prehashed_, 2, [](std::string& l) { l = "trusted comment: "; }), data_, comment_mismatch},
        {"signature bit flipped", key_a_, with_payload(prehashed_, 1, flip_at(40)), data_, data_mismatch},
        {"global signature bit flipped", key_a_, with_payload(prehashed_, 3, flip_at(5)), data_,
         comment_mismatch},
        {"key id differs in signature", key_a_, with_payload(prehashed_, 1, flip_at(2)), data_,
         different_key},
        {"key id differs in key", with_payload(key_a_, 1, flip_at(9)), prehashed_, data_, different_key},
        {"same key id, other key bytes",
         with_payload(
             key_b_, 1,
             [&](std::string& raw) { raw.replace(2, 8, unbase64(lines_of(key_a_)[1]).substr(2, 8)); }),
         prehashed_, data_, data_mismatch},
        {"prehashed claimed legacy", key_a_, with_payload(prehashed_, 1, [](std::string& r) { r[1] = 'd'; }),
         data_, data_mismatch},
        {"legacy claimed prehashed", key_a_, with_payload(legacy_, 1, [](std::string& r) { r[1] = 'D'; }),
         data_, data_mismatch},
        {"unknown signature algorithm", key_a_,
         with_payload(prehashed_, 1, [](std::string& r) { r[1] = 'X'; }), data_, unknown_algorithm},
        {"unknown key algorithm", with_payload(key_a_, 1, [](std::string& r) { r[1] = 'D'; }), prehashed_,
         data_, key_form},

        // Not UTF-8 after decoding (in a part no signature covers, so only the text check can catch it).
        {"key not UTF-8", with_line(key_a_, 0, [](std::string& l) { l += "\xff"; }), prehashed_, data_,
         not_utf8},
        {"signature not UTF-8", key_a_, with_line(prehashed_, 0, [](std::string& l) { l += "\xc3"; }), data_,
         not_utf8},

        // Malformed key files.
        {"key: empty", "", prehashed_, data_, key_form},
        {"key: key line only", lines_of(key_a_)[1] + "\n", prehashed_, data_, key_form},
        {"key: comment prefix wrong",
         with_line(key_a_, 0, [](std::string& l) { l.replace(0, 9, "trusted  "); }), prehashed_, data_,
         key_form},
        {"key: extra line", key_a_ + "untrusted comment: more\n", prehashed_, data_, key_form},
        {"key: blank line after", key_a_ + "\n", prehashed_, data_, key_form},
        {"key: 41 bytes", with_payload(key_a_, 1, [](std::string& r) { r.pop_back(); }), prehashed_, data_,
         key_form},
        {"key: 43 bytes", with_payload(key_a_, 1, [](std::string& r) { r += 'x'; }), prehashed_, data_,
         key_form},
        {"key: line with a blank", with_line(key_a_, 1, [](std::string& l) { l.insert(4, " "); }), prehashed_,
         data_, key_form},

        // Malformed signature files.
        {"sig: three lines", key_a_,
         join_lines({lines_of(prehashed_)[0], lines_of(prehashed_)[1], lines_of(prehashed_)[2]}), data_,
         sig_form},
        {"sig: trusted prefix wrong", key_a_, with_line(prehashed_, 2, [](std::string& l) { l[0] = 'T'; }),
         data_, sig_form},
        {"sig: global signature short", key_a_,
         with_payload(prehashed_, 3, [](std::string& r) { r.pop_back(); }), data_, sig_form},
        {"sig: signature long", key_a_, with_payload(prehashed_, 1, [](std::string& r) { r += "xyz"; }),
         data_, sig_form},
        {"sig: extra line", key_a_, prehashed_ + "trusted comment: again\n", data_, sig_form},
        // 74 and 64 bytes both end in a padded group.
        {"sig: signature line unpadded", key_a_,
         with_line(prehashed_, 1,
                   [](std::string& l) {
                       while (l.back() == '=') l.pop_back();
                   }),
         data_, sig_form},
        {"sig: global line unpadded", key_a_,
         with_line(prehashed_, 3,
                   [](std::string& l) {
                       while (l.back() == '=') l.pop_back();
                   }),
         data_, sig_form},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified = verify(c.key, c.sig, c.data);
        ASSERT_FALSE(verified.ok());
        // Finds the expected part anywhere in the message, and prints the whole message if another
        // check was the one that refused.
        EXPECT_NE(verified.error().find(c.error), std::string::npos) << verified.error();
    }
}

TEST_F(UpdateSignature, RejectsMalformedBase64) {
    // "???" at a multiple of three bytes encodes as "Pz8/", so this key's Base64 holds a '/'.
    const std::string key =
        base64(with_line(key_a_, 0, [](std::string& l) { l = "untrusted comment: xx???"; }));
    const std::string sig = base64(prehashed_);
    // The untouched pair must pass, with its rewritten comment, so that the refusals below can
    // only come from the damaged Base64.
    ASSERT_TRUE(verify_minisign(key, sig, bytes_of(data_)).ok());

    const auto without_padding = [](std::string s) {
        while (s.back() == '=') s.pop_back();
        return s;
    };
    const auto url_alphabet = [](std::string s) {
        // Exchanges the two characters in which the URL alphabet differs: + becomes - and /
        // becomes _.
        for (auto& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
        return s;
    };
    // Guards the URL alphabet row: were there neither + nor / in the key, that row would hold a
    // correct key.
    ASSERT_NE(url_alphabet(key), key);

    struct Case {
        const char* name;
        std::string key, sig;
    };
    // The outer Base64 must be strict: no blanks, no line ends, full padding and nothing behind
    // it. Cutting off three characters leaves a length that is no multiple of four. When the
    // signature happens to need no padding, an added "A" gives a broken length instead.
    const Case cases[] = {
        {"key: foreign character", "!" + key.substr(1), sig},
        {"key: line break inside", key.substr(0, 40) + "\n" + key.substr(40), sig},
        {"key: trailing blank", key + " ", sig},
        {"key: URL alphabet", url_alphabet(key), sig},
        {"key: truncated", key.substr(0, key.size() - 3), sig},
        {"sig: padding missing", key,
         sig.size() % 4 == 0 && sig.back() == '=' ? without_padding(sig) : sig + "A"},
        {"sig: trailing line feed", key, sig + "\n"},
        {"sig: data after padding", key, sig + "QUJD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified = verify_minisign(c.key, c.sig, bytes_of(data_));
        ASSERT_FALSE(verified.ok());
        EXPECT_NE(verified.error().find("not Base64"), std::string::npos) << verified.error();
    }
}

// The key id that the program names is the one minisign printed into the key file's comment, and
// every key the verifier would refuse is refused here too, with its reason.
TEST_F(UpdateSignature, ReadsPublicKeysAsTheVerifierDoes) {
    // The id is the last word of the comment line, so everything after the last blank is taken.
    const auto id_in_comment = [](const std::string& key_file) {
        const std::string comment = lines_of(key_file).at(0);
        return comment.substr(comment.rfind(' ') + 1);
    };
    for (const auto* key : {&key_a_, &key_b_}) {
        auto info = read_public_key(base64(*key));
        ASSERT_TRUE(info.ok()) << info.error();
        // minisign leaves out leading zeros (one key in sixteen has one).
        EXPECT_EQ(info->key_id, id_in_comment(*key));
    }
    // Shows that the id really depends on the key.
    EXPECT_NE(read_public_key(base64(key_a_))->key_id, read_public_key(base64(key_b_))->key_id);
    // Key ids with leading zero digits, printed as minisign prints them.
    const std::pair<std::string, const char*> ids[] = {
        {std::string("\x46\xf5\x90\xe6\x39\x20\x6e\x00", 8), "6E2039E690F546"},
        {std::string("\x46\xf5\x90\xe6\x39\x20\x6e\x0a", 8), "A6E2039E690F546"},
        {std::string(8, '\0'), "0"},
    };
    // The id is stored with its lowest byte first and printed from the highest down: 46 F5 90 E6
    // 39 20 6E 00 reads 006E2039E690F546 and loses its two leading zeros. The explicit length of 8
    // keeps zero bytes in the string.
    for (const auto& [id, printed] : ids) {
        const std::string& raw_id = id;  // Clang 14 lambdas cannot capture a structured binding
        // The id is only a label beside the key bytes, so a key with an exchanged id still reads
        // without error.
        auto info = read_public_key(
            base64(with_payload(key_a_, 1, [&](std::string& raw) { raw.replace(2, 8, raw_id); })));
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->key_id, printed);
    }

    // Keys that are no point of the curve's main group can verify nothing: here the key bytes
    // replaced by 32 bytes that are `first` and then zeros.
    const auto with_key_bytes = [&](std::uint8_t first) {
        return base64(with_payload(key_a_, 1, [&](std::string& raw) {
            // Starts at 10, behind the algorithm and the key id, so the form and the id stay those
            // of key a and only the curve point is wrong.
            std::fill(raw.begin() + 10, raw.end(), '\0');
            raw[10] = static_cast<char>(first);
        }));
    };
    struct Case {
        const char* name;
        std::string key_base64;
        const char* reason;
    };
    const Case cases[] = {
        {"not Base64", "not a key", "not Base64"},
        {"not UTF-8", base64("untrusted comment: \xff\n" + lines_of(key_a_).at(1) + "\n"), "not UTF-8"},
        {"the key line alone", base64(lines_of(key_a_).at(1) + "\n"), "not in minisign form"},
        {"a signature file instead", base64(prehashed_), "not in minisign form"},
        {"algorithm ED", base64(with_payload(key_a_, 1, [](std::string& raw) { raw[1] = 'D'; })),
         "not in minisign form"},
        {"key one byte short", base64(with_payload(key_a_, 1, [](std::string& raw) { raw.pop_back(); })),
         "not in minisign form"},
        {"all-zero key (a point of small order)", with_key_bytes(0), "not a valid Ed25519 key"},
        {"the neutral point", with_key_bytes(1), "not a valid Ed25519 key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = read_public_key(c.key_base64);
        ASSERT_FALSE(info.ok());
        EXPECT_NE(info.error().find(c.reason), std::string::npos) << info.error();
        // The verifier refuses the same key for the same reason.
        auto verified = verify_minisign(c.key_base64, base64(prehashed_), bytes_of(data_));
        ASSERT_FALSE(verified.ok());
        // The signature belongs to key a, and the replaced key bytes leave that key's id in place,
        // so a different id cannot be what refuses those rows. Both functions have to name the
        // same reason, or a key could be shown as usable and then fail at the first update.
        EXPECT_NE(verified.error().find(c.reason), std::string::npos) << verified.error();
    }
}

}  // namespace
}  // namespace ravelin::update
