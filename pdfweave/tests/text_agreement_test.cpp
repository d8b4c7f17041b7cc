// The measure the corpus test and the text benchmark hold their goals to.
#include "pdfweave/testing/text_agreement.hpp"

#include <gtest/gtest.h>

namespace pdfweave::testing {
namespace {

struct AgreementCase {
  const char* name;
  std::string ours;
  std::string theirs;
  double f1;
  bool by_characters;
};

class TextAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(TextAgreement, ScoresTheBagsOfWords) {
  Agreement a = text_agreement(GetParam().ours, GetParam().theirs);
  EXPECT_NEAR(a.f1, GetParam().f1, 1e-9);
  EXPECT_EQ(a.by_characters, GetParam().by_characters);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextAgreement,
    ::testing::Values(AgreementCase{"SameWordsOtherLayout", "The quick\nbrown  fox",
                                    "the QUICK brown\tfox", 1, false},
                      // 2·2 / (3 + 3): "fox" and "dog" differ, a repeated word counts each time.
                      AgreementCase{"OneWordInThreeDiffers", "a a fox", "a a dog", 4.0 / 6, false},
                      AgreementCase{"GluedWordsDiffer", "ab c", "a b c", 2.0 / 5, false},
                      AgreementCase{"LigaturesAreTheirLetters", "file official",
                                    "\uFB01le o\uFB03cial", 1, false},
                      // A letter with its accent composed or as a combining mark after it.
                      AgreementCase{"ComposedAndCombiningAccentsAreOneWord",
                                    "Urd\u016B Universit\u00E4t \u00C5",
                                    "Urdu\u0304 Universita\u0308t A\u030A", 1, false},
                      // Characters for CJK text: 3 of 4 in common on each side.
                      AgreementCase{"CjkByCharacters", "\u65E5\u672C\u8A9E\u6587",
                                    "\u65E5\u672C \u8A9E\u5B57", 0.75, true},
                      AgreementCase{"BothEmpty", "", " \n", 1, false},
                      AgreementCase{"NothingFromUs", "", "words here", 0, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pdfweave::testing
