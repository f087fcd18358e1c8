#include "common/interaction.h"

#include <gtest/gtest.h>

using namespace common;

TEST(ScriptedInteraction, RecordsAndAnswersInOrder) {
    ScriptedInteraction ui;
    ui.answers = {Answer::No, Answer::Yes};
    ui.passwords = {"secret"};
    ui.showMessage(MessageKind::Critical, "Caution", "This file not KEL !!!");
    EXPECT_EQ(ui.ask(MessageKind::Warning, "Bramble", "q1", Buttons::YesNo), Answer::No);
    EXPECT_EQ(ui.ask(MessageKind::Warning, "Bramble", "q2", Buttons::YesNo), Answer::Yes);
    // The list of answers is used up by now, and a yes/no question then gets Yes.
    EXPECT_EQ(ui.ask(MessageKind::Warning, "Bramble", "q3", Buttons::YesNo), Answer::Yes); // default
    EXPECT_EQ(ui.askPassword("t", "p"), "secret");
    EXPECT_EQ(ui.askPassword("t", "p"), ""); // cancelled
    // The one message and the three questions are recorded; the password prompts are not.
    ASSERT_EQ(ui.messages.size(), 4u);
    EXPECT_EQ(ui.messages[0], (ScriptedInteraction::Message{MessageKind::Critical, "Caution", "This file not KEL !!!", false}));
    EXPECT_TRUE(ui.saw("q2"));
}

TEST(TerminalInteraction, FlagsAnswerQuestionsAndPasswordOnce) {
    TerminalInteraction yes(TerminalInteraction::Default::Yes, std::string("pw"));
    EXPECT_EQ(yes.ask(MessageKind::Critical, "Caution", "replace?", Buttons::YesNo), Answer::Yes);
    EXPECT_EQ(yes.askPassword("t", "x"), "pw");
    EXPECT_EQ(yes.askPassword("t", "x"), ""); // a second prompt means the first answer was wrong
    TerminalInteraction no(TerminalInteraction::Default::No);
    EXPECT_EQ(no.ask(MessageKind::Critical, "Caution", "replace?", Buttons::YesNo), Answer::No);
    no.showMessage(MessageKind::Critical, "Caution", "bad");
    no.showMessage(MessageKind::Information, "Bramble", "fine");
    // Only "bad" counts: neither the information message nor the critical question answered above
    // is a failure.
    EXPECT_EQ(no.failures(), 1);
}
