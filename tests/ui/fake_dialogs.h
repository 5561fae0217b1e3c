/*
 * Stands in for every window dialog without showing one: each file prompt and message box is
 * appended to file_requests or boxes, and its answer is taken from the front of a per-kind queue.
 * A test queues answers, drives the page, then inspects what was asked. When their queue is empty,
 * file prompts return an empty string, Question returns false, AskSaveChanges returns cancel and
 * AskFirmwareType returns false. Critical, Warning and Information only record, and About only
 * counts.
 */
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <vector>

#include "ui/dialogs.h"

namespace tarnbell::testing {

// Answers the window's dialogs from queues and records what was asked. An empty queue answers
// "cancel".
class FakeDialogs : public Dialogs {
 public:
  struct FileRequest {
    // True for GetSaveFileName, false for GetOpenFileName.
    bool save = false;
    QString caption;
    QString initial;
    QString filter;
    QString default_suffix;
  };
  struct Box {
    // AskSaveChanges records one more kind, "save changes", with an empty caption.
    QString kind;  // "critical", "warning", "information", "question"
    QString caption;
    QString text;
  };

  std::deque<QString> file_answers;
  std::vector<FileRequest> file_requests;
  std::vector<Box> boxes;
  // A nullopt entry is consumed and answers false, so a cancel can sit between real answers.
  std::deque<std::optional<FirmwareTypeAnswer>> firmware_answers;
  std::deque<bool> question_answers;    // an empty queue answers "no"
  std::deque<SaveChoice> save_answers;  // an empty queue answers "cancel"
  int about_shown = 0;

  QString GetOpenFileName(QWidget*, const QString& caption, const QString& initial,
                          const QString& filter, const QString& default_suffix) override {
    return File(false, caption, initial, filter, default_suffix);
  }
  QString GetSaveFileName(QWidget*, const QString& caption, const QString& initial,
                          const QString& filter, const QString& default_suffix) override {
    return File(true, caption, initial, filter, default_suffix);
  }
  void Critical(QWidget*, const QString& caption, const QString& text) override {
    boxes.push_back({QStringLiteral("critical"), caption, text});
  }
  void Warning(QWidget*, const QString& caption, const QString& text) override {
    boxes.push_back({QStringLiteral("warning"), caption, text});
  }
  void Information(QWidget*, const QString& caption, const QString& text) override {
    boxes.push_back({QStringLiteral("information"), caption, text});
  }
  bool Question(QWidget*, const QString& caption, const QString& text) override {
    boxes.push_back({QStringLiteral("question"), caption, text});
    // The box is recorded first, so an unanswered question still leaves its entry.
    if (question_answers.empty()) return false;
    const bool answer = question_answers.front();
    question_answers.pop_front();
    return answer;
  }
  SaveChoice AskSaveChanges(QWidget*, const QString& text) override {
    boxes.push_back({QStringLiteral("save changes"), QString(), text});
    if (save_answers.empty()) return SaveChoice::kCancel;
    const SaveChoice answer = save_answers.front();
    save_answers.pop_front();
    return answer;
  }
  void About(QWidget*) override { ++about_shown; }
  // answer is written only when true is returned; on false it is left as the caller passed it.
  bool AskFirmwareType(QWidget*, FirmwareTypeAnswer& answer) override {
    if (firmware_answers.empty() || !firmware_answers.front()) {
      if (!firmware_answers.empty()) firmware_answers.pop_front();
      return false;
    }
    answer = *firmware_answers.front();
    firmware_answers.pop_front();
    return true;
  }

  // The texts of the error boxes shown so far.
  std::vector<QString> Errors() const {
    std::vector<QString> texts;
    for (const Box& box : boxes) {
      if (box.kind == QStringLiteral("critical")) texts.push_back(box.text);
    }
    return texts;
  }

 private:
  QString File(bool save, const QString& caption, const QString& initial, const QString& filter,
               const QString& default_suffix) {
    // The request is recorded before the queue is checked, so a cancelled prompt still shows in
    // file_requests.
    file_requests.push_back({save, caption, initial, filter, default_suffix});
    if (file_answers.empty()) return QString();
    QString answer = file_answers.front();
    file_answers.pop_front();
    return answer;
  }
};

}  // namespace tarnbell::testing
