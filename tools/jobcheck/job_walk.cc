// The walk over job.xml: the document start, then one element level at a time, each item taken
// from the wrapper's scanner and each known child read with the wrapper's own reader for it, so
// that what the walk accepts or refuses is what the wrapper accepts or refuses. An unknown
// element is not skipped (the wrapper does not skip it either: known elements inside it still
// count); the walk only keeps its name open so that its text and end tag are not reported again.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "lib/base/error_codes.h"
#include "lib/base/format_text.h"
#include "lib/regexp/regexp.h"
#include "lib/system/file_services.h"
#include "tools/jobcheck/job_checker.h"
#include "tools/jobcheck/name_suggestion.h"
#include "tools/jobcheck/stderr_capture.h"
#include "wrapper/archive_stages.h"
#include "wrapper/checkpoint.h"
#include "wrapper/job_confine.h"
#include "wrapper/job_file.h"
#include "wrapper/slot_files.h"

namespace {

// Levels are told apart by address further down (&level == &kJobDesc, &level == &kTask), so a walk
// over a job or a task must be given these objects and not copies of them.
const ELEMENT_LEVEL kJobDesc = level_of(job_desc_elements());
const ELEMENT_LEVEL kTask = level_of(task_elements());
const ELEMENT_LEVEL kUnzipInput = level_of(unzip_input_elements());
// zipfilename repeats across zip_output elements too; the job-level check reports a second one.
const ELEMENT_LEVEL kZipOutput = level_of(zip_output_elements());

const ELEMENT_LEVEL kConfine = level_of(confine_elements());

const ELEMENT_LEVEL* const kLevels[] = {&kJobDesc, &kTask, &kUnzipInput, &kZipOutput, &kConfine};

// The tag without the "/" of an empty element.
std::string base_name(const std::string& tag) {
  if (!tag.empty() && tag.back() == '/') return tag.substr(0, tag.size() - 1);
  return tag;
}

// The pointer returned leads into level.children and is valid as long as the level lives. Null
// means that the wrapper does not know the name at this level.
const ELEMENT_DESC* rule_for(const ELEMENT_LEVEL& level, const std::string& name) {
  for (const ELEMENT_DESC& rule : level.children) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

std::string trimmed(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(a, b - a + 1);
}

std::string element(const std::string& name) { return "<" + name + ">"; }

// The default that a refused number of a task leaves in place.
std::string kept_value(const std::string& name) {
  for (const ELEMENT_DESC& e : task_elements()) {
    if (name != e.name) continue;
    char text[32];
    // %g drops trailing zeros, so an initial value of 1.0 is shown as "1".
    std::snprintf(text, sizeof text, "%g", e.initial);
    return text;
  }
  return "0";
}

}  // namespace

// Gives the earliest occurrence as written, or null when the task has no such child. The pointer
// leads into children and must not be kept across a change to that list.
const CHILD_SEEN* TASK_SEEN::first(const std::string& name) const {
  auto it = children.find(name);
  return it == children.end() || it->second.empty() ? nullptr : &it->second.front();
}

// text_io_ is declared before xp_ in the class, so it exists when xp_ is built on it. The stream
// is borrowed: the checker reads and measures it but does not close it.
JOB_CHECKER::JOB_CHECKER(const std::string& path, const JOB_SOURCE& source, FILE* stream,
                         const JOB_CHECK_OPTIONS& options, const JOB_MACRO_VALUES& values,
                         std::vector<JOB_FINDING>& findings)
    : path_(path),
      source_(source),
      stream_(stream),
      options_(options),
      values_(values),
      findings_(findings),
      xp_(text_io_) {
  text_io_.init_file(stream);
}

void JOB_CHECKER::find(int line, const std::string& text) { findings_.push_back({line, false, text}); }

void JOB_CHECKER::note(int line, const std::string& text) { findings_.push_back({line, true, text}); }

// A warning is stored with note false and warning true, so a reader of the findings has to look at
// both flags before counting one as a fault.
void JOB_CHECKER::warn(int line, const std::string& text) { findings_.push_back({line, false, text, true}); }

bool JOB_CHECKER::next() {
  // The start is worked out before the scanner moves, because afterwards the stream only tells
  // where the item ended. This needs end_ to match the stream position, so whatever reads from the
  // stream between two calls must update end_. At the end of input start_ and line_ still show
  // where reading stopped, which report_end_of_input uses.
  start_ = source_.item_start(end_);
  line_ = source_.line_at(start_);
  bool at_end = xp_.next_tag();
  end_ = std::ftell(stream_);
  if (at_end) return false;
  if (xp_.item_is_tag) {
    // The scanner drops attributes (a "/" in one still reaches the tag); job.xml has none.
    std::string raw = source_.slice(start_ + 1, end_ - 1);
    // raw is what stands between "<" and ">". For <task id="a"> the part after the blank is id="a"
    // and is reported; for <task /> it is just "/" and is not. Prologs and declarations, which
    // start with "?" or "!", are left alone.
    size_t space = raw.find_first_of(" \t\r\n");
    if (space != std::string::npos && raw[0] != '?' && raw[0] != '!') {
      std::string rest = trimmed(raw.substr(space));
      if (!rest.empty() && rest != "/") {
        std::string shown = trimmed(raw);
        if (shown.size() > 60) shown = shown.substr(0, 60) + "...";
        std::string text = "attributes are ignored: <" + shown + ">";
        // A "/" at the very end marks an empty element. One further in, as in a="x/y", changes the
        // tag the scanner delivers, so the finding also shows the name that was read.
        if (rest.back() != '/' && rest.find('/') != std::string::npos) {
          text += "; the \"/\" in them makes the wrapper read <" + std::string(xp_.item) + ">";
        }
        find(line_, text);
      }
    }
  }
  return true;
}

void JOB_CHECKER::run() {
  if (!next()) {
    report_end_of_input(kJobDesc, 0);
    return;
  }
  // The order of the conditions matters: next() is called only when the current item is the XML
  // prolog, and on success the item after the prolog is the one tested below.
  if (xp_.item_is_tag && std::strstr(xp_.item, "?xml") && !next()) {
    report_end_of_input(kJobDesc, 0);
    return;
  }
  if (!xp_.item_is_tag) {
    find(line_, "text before <job_desc>: " + quoted(xp_.item) +
                    "; the wrapper cannot read the job and fails it (-112)");
    return;
  }
  if (std::strcmp(xp_.item, "job_desc") != 0) {
    find(line_, "the document starts with <" + std::string(xp_.item) +
                    ">, not <job_desc>; the wrapper cannot read the job and fails it (-112)");
    return;
  }
  check_job_desc(line_);
  // tasks_ and tasks_seen_ are filled together by check_task, so one index serves both. The name
  // checks need no files and run even when <job_desc> was not closed.
  for (size_t i = 0; i < tasks_.size(); ++i) check_task_names(tasks_seen_[i], tasks_[i]);
  if (!file_checks()) {
    // A program by its absolute path is looked for on this host all the same.
    for (size_t i = 0; i < tasks_.size(); ++i) {
      const CHILD_SEEN* app = tasks_seen_[i].first("application");
      if (app && !tasks_[i].application.empty() && tasks_[i].application[0] == '/') {
        check_application_file(*app, tasks_[i]);
      }
    }
    return;
  }
  for (size_t i = 0; i < tasks_.size(); ++i) check_task_files(tasks_seen_[i], tasks_[i]);
}

// Expects the start tag to have just been read by next(). The wrapper's reader then consumes the
// content from the stream, and its verdict is the result. Converted numbers and flags are thrown
// away, as the checks here want the text as written.
bool JOB_CHECKER::read_value(const ELEMENT_DESC& rule, std::string& text) {
  const long body = end_;
  bool ok = false;
  switch (rule.kind) {
    case ELEMENT_VALUE::STRING:
      ok = xp_.element_string(rule.name, text);
      break;
    case ELEMENT_VALUE::TEXT: {
      // The buffer has the size the table gives for this element, including the terminating NUL,
      // so that a text too long for the wrapper is too long here as well.
      std::vector<char> buf(rule.size);
      ok = xp_.element_text(rule.name, buf.data(), rule.size);
      if (ok) text = buf.data();
      break;
    }
    case ELEMENT_VALUE::DOUBLE: {
      double v = 0;
      ok = xp_.element_double(rule.name, v);
      break;
    }
    case ELEMENT_VALUE::INT: {
      int v = 0;
      ok = xp_.element_int(rule.name, v);
      break;
    }
    case ELEMENT_VALUE::BOOL: {
      bool v = false;
      ok = xp_.element_bool(rule.name, v);
      break;
    }
    // walk hands containers to on_container and does not bring them here; ok would stay false.
    case ELEMENT_VALUE::CONTAINER:
      break;
  }
  // Updated after a refusal too, since the reader may have consumed part of the element, and both
  // next() and keep_open depend on where it stopped.
  end_ = std::ftell(stream_);
  if (ok && rule.kind != ELEMENT_VALUE::STRING && rule.kind != ELEMENT_VALUE::TEXT) {
    size_t lt = source_.bytes.find('<', body);
    text = std::strchr(xp_.item, '/') ? "" : trimmed(source_.slice(body, static_cast<long>(lt)));
  }
  return ok;
}

// The reader tells only that it refused, so the reason is worked out again from the source bytes,
// starting just after the start tag. The stream is not touched. The tests run from the plainest
// cause to the rest: empty form, file cut off, CDATA, own end tag, another end tag, nested
// element.
std::string JOB_CHECKER::refusal(const ELEMENT_DESC& rule, long body) const {
  const std::string name = rule.name;
  const std::string open = element(name);
  const bool number = rule.kind == ELEMENT_VALUE::DOUBLE || rule.kind == ELEMENT_VALUE::INT;
  if (xp_.item == name + "/") {
    return "<" + name + "/> holds no number, so the wrapper ignores it";
  }
  const std::string& b = source_.bytes;
  const long size = static_cast<long>(b.size());
  // Leading blanks and comments are skipped, so for <weight><!-- x -->abc</weight> p ends up at
  // "abc". If text is found, p then moves on to the tag that follows it.
  long p = source_.item_start(body);
  std::string text;
  if (p < size && b[p] != '<') {
    size_t lt = b.find('<', p);
    if (lt == std::string::npos) return "the file ends inside " + open;
    text = trimmed(source_.slice(p, static_cast<long>(lt)));
    p = source_.item_start(static_cast<long>(lt));
  }
  size_t gt = p < size ? b.find('>', p) : std::string::npos;
  if (gt == std::string::npos) return "the file ends inside " + open;
  std::string tag = trimmed(source_.slice(p + 1, static_cast<long>(gt)));
  tag = tag.substr(0, tag.find_first_of(" \t\r\n"));
  // Tested before the cases below, because a CDATA section begins with "<" and would otherwise be
  // described as a nested element.
  if (tag.compare(0, 8, "![CDATA[") == 0) return open + " cannot be read, so the wrapper ignores it";
  if (tag == "/" + name) {
    if (rule.kind == ELEMENT_VALUE::BOOL && text.empty()) {
      return "<" + name + "></" + name + "> is empty, so the wrapper ignores it; write <" + name +
             "/> to set it";
    }
    if (rule.kind == ELEMENT_VALUE::BOOL) {
      return open + " is not a number: " + quoted(text) + ", so the wrapper ignores it; write <" + name +
             "/>, " + open + "1</" + name + "> or " + open + "0</" + name + ">";
    }
    if (number) {
      char* end = nullptr;
      double v = std::strtod(text.c_str(), &end);
      std::string what = " is not a number: ";
      // strtod consuming the whole text means that it does look like a number, so the reason must
      // be its value. In an INT element "2.5" gives "not a whole number"; in a DOUBLE element
      // "1e999" gives "out of range". For "2x" the parse stops at the "x" and the first wording
      // stays.
      if (!text.empty() && *end == '\0') {
        what = rule.kind == ELEMENT_VALUE::INT && std::isfinite(v) ? " is not a whole number: "
                                                                   : " is out of range: ";
      }
      return open + what + quoted(text) + ", so the wrapper ignores it (" + name + " stays " +
             kept_value(name) + ")";
    }
    // Reached for text elements closed by their own end tag. The size counts the terminating NUL,
    // so a size of 256 is reported as 255 characters.
    return open + " is longer than " + std::to_string(rule.size - 1) +
           " characters, so the wrapper ignores it";
  }
  if (tag[0] == '/') {
    return open + " is closed by <" + tag + ">, so the wrapper ignores it";
  }
  return open + " holds an element <" + base_name(tag) + ">; it takes text only, so the wrapper ignores it";
}

std::string JOB_CHECKER::unknown_element(const ELEMENT_LEVEL& level, const std::string& tag) const {
  const std::string name = base_name(tag);
  const std::string here = element(level.name);
  // This case comes first because "task" is a child of <job_desc>: the loop below would say that
  // it belongs there and miss the likelier cause, a forgotten </task>.
  if (&level == &kTask && name == "task") {
    return "<task> inside <task> (is a </task> missing above it?); the wrapper reads what follows "
           "into the task around it";
  }
  // The first level in kLevels that knows the name is suggested. A stray <zipfilename>, known to
  // both archive elements, is therefore said to belong inside <unzip_input>.
  for (const ELEMENT_LEVEL* other : kLevels) {
    if (other == &level || !rule_for(*other, name)) continue;
    return element(name) + " belongs inside " + element(other->name) + ", not in " + here +
           ", where the wrapper passes over it";
  }
  std::vector<std::string> known;
  for (const ELEMENT_DESC& rule : level.children) known.push_back(rule.name);
  std::string text = "unknown element " + element(name) + " in " + here + " is passed over";
  std::string nearest = nearest_name(name, known);
  if (!nearest.empty()) text += "; did you mean " + nearest + "?";
  return text;
}

// Makes up to two findings: why the scanner stopped, told once for the whole file, and that this
// level was left open, told by each level in turn. A file that ends inside a task thus yields one
// finding for <task> and one for <job_desc>.
void JOB_CHECKER::report_end_of_input(const ELEMENT_LEVEL& level, int open_line) {
  const std::string& b = source_.bytes;
  const long size = static_cast<long>(b.size());
  // start_ equals the file size when nothing but blanks and comments was left. The input then
  // simply ran out, and there is no cause to explain.
  if (!end_reported_ && start_ < size) {
    end_reported_ = true;
    // The scanner stopped before the end of the file: a tag cut off, a NUL byte (which ends its
    // input), or an item too long for its 4096-byte buffer (which it takes as the end).
    size_t nul = b.find('\0', start_);
    // Where the item should have ended: a tag at its ">", a text at the next "<". A NUL byte is
    // blamed only when it comes before that point, since a later one cannot have stopped this
    // item.
    size_t stop = b[start_] == '<' ? b.find('>', start_) : b.find('<', start_ + 1);
    if (nul != std::string::npos && (stop == std::string::npos || nul < stop)) {
      find(source_.line_at(static_cast<long>(nul)), "a NUL byte here ends the wrapper's reading of the file");
    } else if (b[start_] == '<' && stop == std::string::npos) {
      find(line_, "the file ends inside a tag");
    } else {
      find(line_, "this item is longer than the wrapper reads (4095 characters); it stops reading here");
    }
  }
  end_reported_ = true;
  if (open_line == 0) {
    find(1, "the file holds no <job_desc> element; the wrapper fails the job (-112)");
  } else if (&level == &kJobDesc) {
    find(open_line, "<job_desc> is never closed; the wrapper fails the job (-112)");
  } else if (&level == &kTask) {
    find(open_line, "<task> is never closed; the wrapper drops the task and fails the job (-112)");
  } else {
    find(open_line, element(level.name) + " is never closed; the wrapper fails the job (-112)");
  }
}

// Example: if the reader for <weight> gave up after consuming a nested <b>, then weight and b are
// both left open. The text inside, </b> and </weight> then pass through walk without further
// findings.
void JOB_CHECKER::keep_open(const std::string& name, long body, std::vector<std::string>& open_names) const {
  // What the refusing reader consumed: its own end tag (then nothing stays open), or start tags
  // of nested elements, whose end tags are still to come.
  const std::string consumed = source_.slice(body, end_);
  if (consumed.find("</" + name) != std::string::npos) return;
  open_names.push_back(name);
  for (size_t lt = consumed.find('<'); lt != std::string::npos; lt = consumed.find('<', lt + 1)) {
    size_t gt = consumed.find('>', lt);
    if (gt == std::string::npos) break;
    std::string tag = consumed.substr(lt + 1, gt - lt - 1);
    tag = tag.substr(0, tag.find_first_of(" \t\r\n"));
    // End tags, comments, declarations and empty elements leave nothing open, so no end tag is to
    // be expected for them.
    if (tag.empty() || tag[0] == '/' || tag[0] == '!' || tag.back() == '/') continue;
    open_names.push_back(tag);
  }
}

// Either handler may be null. A value child is then still read and its refusal still reported,
// while a container's start tag is passed over and its content is taken as part of this level.
bool JOB_CHECKER::walk(const ELEMENT_LEVEL& level, int open_line, const VALUE_HANDLER& on_value,
                       const CONTAINER_HANDLER& on_container) {
  const std::string end_tag = "/" + std::string(level.name);
  // Unknown or refused elements still open: their text and end tags are not reported again.
  std::vector<std::string> open_names;
  // end_reported_ is tested before next(), so when a nested walk has met the end of input, the
  // levels around it stop without reading again and report themselves unclosed.
  while (!end_reported_ && next()) {
    const int line = line_;
    if (!xp_.item_is_tag) {
      if (open_names.empty()) {
        find(line, "text where none belongs in " + element(level.name) + ": " + quoted(xp_.item));
      }
      continue;
    }
    const std::string tag = xp_.item;
    // Tested before the open names, so an unknown element that was never closed cannot swallow the
    // end of the level: in <task><foo></task> the task still ends.
    if (tag == end_tag) return true;
    const bool empty_form = !tag.empty() && tag.back() == '/';
    const ELEMENT_DESC* rule = rule_for(level, base_name(tag));
    if (rule && rule->kind == ELEMENT_VALUE::CONTAINER) {
      // empty_read marks containers that the wrapper reads even in their empty form. These go to
      // the handler, which has to find out for itself that no end tag will follow.
      if (empty_form && !rule->empty_read) {
        find(line, "<" + tag + "> is empty; the wrapper passes over it");
      } else if (on_container) {
        // The handler runs its own walk, which moves the scanner past the container's end tag. The
        // loop then continues with the item after it.
        on_container(*rule, line);
      }
      continue;
    }
    if (rule) {
      // Kept because read_value moves end_, while refusal and keep_open both need the place where
      // the content began.
      const long body = end_;
      std::string text;
      if (read_value(*rule, text)) {
        if (on_value) on_value(*rule, CHILD_SEEN{line, text});
        continue;
      }
      find(line, refusal(*rule, body));
      if (!empty_form) keep_open(rule->name, body, open_names);
      continue;
    }
    if (tag[0] == '/') {
      // Looks from the innermost open name outwards; it stops one past the match, or at begin()
      // when there is none. Erasing from the match to the end also closes what was left open
      // inside it: with a and b open, </a> drops both.
      auto it = open_names.end();
      while (it != open_names.begin() && *(it - 1) != tag.substr(1)) --it;
      if (it != open_names.begin()) {
        open_names.erase(it - 1, open_names.end());
      } else {
        find(line, "<" + tag + "> closes nothing in " + element(level.name) + " and is passed over");
      }
      continue;
    }
    find(line, unknown_element(level, tag));
    if (!empty_form) open_names.push_back(tag);
  }
  // Reached only when the input ended before this level's end tag; the proper end returns from
  // inside the loop.
  report_end_of_input(level, open_line);
  return false;
}

// Without </job_desc> the checks of the whole job are skipped, as task counts, weights and
// archives would be judged from an incomplete list.
void JOB_CHECKER::check_job_desc(int open_line) {
  bool closed = walk(kJobDesc, open_line, nullptr, [this](const ELEMENT_DESC& rule, int line) {
    const std::string name = rule.name;
    if (name == "task") check_task(line);
    if (name == "unzip_input") check_unzip_input(line);
    if (name == "zip_output") check_zip_output(line);
    // The empty form is asked for here, while the scanner still holds the start tag; check_confine
    // must not walk after <confine/>, which has no end tag.
    if (name == "confine") check_confine(line, xp_.tag_is("confine/"));
  });
  if (!closed) return;
  check_after_job_desc();
  check_job(open_line);
}

void JOB_CHECKER::check_after_job_desc() {
  if (source_.only_blank_after(end_)) return;
  find(source_.line_at(source_.item_start(end_)), "what follows </job_desc> is never read by the wrapper");
}

void JOB_CHECKER::check_task(int open_line) {
  TASK_SEEN seen;
  seen.line = open_line;
  // Taken before the walk moves on, because parse_task_record needs the offset where the content
  // of the task begins.
  seen.body_start = end_;
  bool closed = walk(
      kTask, open_line,
      [&](const ELEMENT_DESC& rule, const CHILD_SEEN& child) {
        std::vector<CHILD_SEEN>& list = seen.children[rule.name];
        if (!list.empty() && !rule.repeats) {
          find(child.line, element(rule.name) + " is given again (first at line " +
                               std::to_string(list.front().line) + "); the last one counts");
        }
        list.push_back(child);
      },
      nullptr);
  // An unclosed task is left out of both lists, which keeps them in step, and the job's checks do
  // not count it.
  if (!closed) return;
  TASK task = parse_task_record(seen.body_start);
  check_task_record(seen, task);
  tasks_seen_.push_back(seen);
  tasks_.push_back(task);
}

// Reports on each archive and records the members of those it can list, so that the later file
// checks can find files that an archive will bring. Empty names are counted too, so an empty
// <zipfilename> does not also raise the finding that none was given.
void JOB_CHECKER::check_unzip_input(int open_line) {
  int names = 0;
  bool closed = walk(
      kUnzipInput, open_line,
      [&](const ELEMENT_DESC&, const CHILD_SEEN& child) {
        ++names;
        if (child.text.empty()) {
          find(child.line, "an empty <zipfilename> names no archive");
          return;
        }
        if (child.text.find('$') != std::string::npos) {
          find(child.line, "<zipfilename> takes no macros; the name is used as written");
        }
        if (slot_name_is_outside(child.text)) {
          note(child.line, "input archive " + quoted(child.text) +
                               " is outside the slot: the wrapper unpacks it but does not delete it, "
                               "so a restart unpacks it again over the files it brought");
        }
        FILE_LOOKUP where = look_up(child.text);
        std::string error;
        // The order of these cases decides the verdict. A missing archive in a slot that has run
        // is only noted, as unpacking deletes its name there. An archive outside the slot is not
        // deleted, so its absence remains a finding. Listing is tried last, on a path known to
        // exist.
        if (where.checked && !vorna_path_exists(where.path.c_str()) && slot_has_run() &&
            !slot_name_is_outside(child.text)) {
          note(child.line, "input archive " + quoted(child.text) +
                               " is not in the slot, which a run has used (it holds " + SLOT_CHECKPOINT_FILE +
                               "): the wrapper deletes an archive's name once it has unpacked it, "
                               "and a restart does not unpack it again");
        } else if (where.checked && !vorna_path_exists(where.path.c_str())) {
          find(child.line, "input archive " + quoted(child.text) + " is not in " + where.where + " (" +
                               where.path + "); the wrapper skips it without a word");
        } else if (where.checked && !add_archive_members(child.text, where.path, error)) {
          find(child.line, "input archive " + quoted(child.text) + " (" + where.path +
                               ") cannot be read as a ZIP archive: " + error +
                               "; the wrapper stops with exit status 1 when it unpacks it");
        }
      },
      nullptr);
  if (closed && names == 0) find(open_line, "<unzip_input> names no <zipfilename>");
}

void JOB_CHECKER::check_zip_output(int open_line) {
  // The first of several <zip_output> elements is remembered, as the place for check_job's
  // findings about the archive and patterns as a whole.
  if (zip_output_line_ == 0) zip_output_line_ = open_line;
  walk(
      kZipOutput, open_line,
      [&](const ELEMENT_DESC& rule, const CHILD_SEEN& child) {
        if (std::strcmp(rule.name, "filename") == 0) {
          ++pattern_count_;
          check_pattern(child);
          return;
        }
        // The list belongs to the checker and not to this call, so a second name is caught even
        // when it stands in another <zip_output>.
        if (!output_archives_.empty()) {
          find(child.line, "<zipfilename> of the output archive is given again (first at line " +
                               std::to_string(output_archives_.front().line) + "); the last one counts");
        }
        if (slot_name_is_outside(child.text)) {
          find(child.line, "output archive " + quoted(child.text) +
                               " is outside the slot; the wrapper refuses the job file and fails the job");
        } else if (!options_.slot_dir.empty()) {
          // Its soft-link file may name a place elsewhere, where the wrapper would write.
          const std::string path = look_up(child.text).path;
          std::vector<std::string> directories = {options_.slot_dir};
          // The project directory counts as an allowed place only when one was really given;
          // otherwise the macro's value is just ".".
          if (values_.project_dir_given) directories.push_back(values_.macros.project_dir);
          if (!slot_path_leads_inside(path, directories)) {
            find(child.line, "output archive " + quoted(child.text) +
                                 " leads outside the slot and the project " + "directory (to " +
                                 quoted(path) + "); the wrapper refuses the job file and fails the job");
          }
        }
        // Recorded even after a finding, so that check_job does not report the archive's name as
        // missing as well.
        output_archives_.push_back(child);
      },
      nullptr);
}

// Compiles the pattern with the wrapper's own regexp function, which returns 0 on success. Its
// message on stderr is captured so that it can become part of the finding.
void JOB_CHECKER::check_pattern(const CHILD_SEEN& pattern) {
  REGEX_PROGRAM* program = nullptr;
  int retval = 0;
  std::string message = capture_stderr([&] { retval = re_comp_w(&program, pattern.text.c_str()); });
  if (retval == 0) {
    if (regexec(program, "", 0, nullptr) == 1) {
      find(pattern.line, "pattern " + quoted(pattern.text) +
                             " matches every name: every new file goes into the output archive");
    }
    std::free(program);
    return;
  }
  // Keeps the first line of the captured message without its prefix: "REGEXP ERROR: some reason"
  // followed by a line break becomes "some reason".
  const std::string prefix = "REGEXP ERROR: ";
  if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
  message = trimmed(message.substr(0, message.find('\n')));
  std::string text = "pattern " + quoted(pattern.text) + " does not compile: " + message +
                     "; the wrapper exits with status 1 (\"re_comp_w() failed: " + std::to_string(retval) +
                     "\")";
  if (!pattern.text.empty() && pattern.text[0] == '*') {
    text += "; patterns are regular expressions, not file globs: \\.out$ selects names ending in .out";
  }
  find(pattern.line, text);
}

// Compares the number of completed tasks in the slot's checkpoint with ordinary, the number of
// tasks that are not daemons. Needs tasks_ complete, so it runs after the walk.
void JOB_CHECKER::check_slot_checkpoint(int job_line, int ordinary) {
  if (options_.slot_dir.empty()) return;
  const std::string path = slot_path(SLOT_CHECKPOINT_FILE);
  int done = 0;
  double cpu = 0, run_time = 0;
  std::optional<double> fraction;
  const int read = read_checkpoint_file(path.c_str(), done, cpu, run_time, fraction);
  if (read == ERR_FOPEN) return;  // a first start
  const std::string file = std::string("the slot's ") + SLOT_CHECKPOINT_FILE;
  if (read != 0) {
    find(job_line, file + " holds " + quoted(checkpoint_file_line(path.c_str())) +
                       ", which the wrapper does not read as a checkpoint (three numbers, none negative): it "
                       "starts the job over from its first task, and the tasks done run again");
  } else if (done > ordinary) {
    find(job_line,
         file + " counts " + std::to_string(done) + " completed tasks, but the job has " +
             std::to_string(ordinary) +
             ": the wrapper stops with exit status 1 (\"Checkpoint file: ntasks_completed too large\")");
  } else if (done == ordinary) {
    note(job_line, file + " counts every task done: a start only packs the outputs and finishes");
  } else {
    std::string application;
    int k = 0;
    // k counts ordinary tasks only, as the && leaves it alone for a daemon. With done = 1 and
    // tasks A, daemon D, B, the name found is B's, shown as task 2. A match exists because done is
    // below ordinary here.
    for (const TASK& task : tasks_) {
      if (!task.daemon && k++ == done) application = task.application;
    }
    note(job_line, file + " counts " + std::to_string(done) + " of " + std::to_string(ordinary) +
                       " tasks done, with " + vorna_format("%.1f", cpu) +
                       " s of CPU time: a start resumes at task " + std::to_string(done + 1) + " (" +
                       application + ")");
  }
}

// Runs once <job_desc> is closed and judges the job as a whole: its ordinary tasks, their weights,
// the slot's checkpoint and the output archive.
void JOB_CHECKER::check_job(int job_line) {
  double total_weight = 0;
  int ordinary = 0;
  int first_line = 0;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    if (tasks_[i].daemon) continue;
    if (ordinary++ == 0) first_line = tasks_seen_[i].line;
    // Daemons were skipped above, so their weights do not count. The sum is 0 when all weights are
    // 0, and can overflow to infinity with values such as 1e308 twice; both are reported at the
    // first ordinary task.
    total_weight += tasks_[i].weight;
  }
  if (ordinary == 0) {
    find(job_line, tasks_.empty() ? "the job has no task; the wrapper finishes at once"
                                  : "the job has only daemons; the wrapper stops them and finishes at once");
  } else if (total_weight == 0 || !std::isfinite(total_weight)) {
    find(first_line, std::string("the weights of the tasks add up to ") +
                         (total_weight == 0 ? "0" : "no number") +
                         "; the wrapper counts each task as an equal share of the fraction done");
  }
  // Must stay ahead of the return below, since the checkpoint matters for jobs without an output
  // archive too.
  check_slot_checkpoint(job_line, ordinary);
  if (zip_output_line_ == 0) return;
  // The last name counts, so an empty one at the end means that nothing is packed even if an
  // earlier <zipfilename> held a name.
  if (output_archives_.empty() || output_archives_.back().text.empty()) {
    find(zip_output_line_, "<zip_output> names no output archive (<zipfilename>); nothing is packed");
  }
  // The count runs over all <zip_output> elements and includes patterns that did not compile, so a
  // bad pattern is not reported a second time as a missing one.
  if (pattern_count_ == 0) {
    find(zip_output_line_, "<zip_output> has no <filename> pattern; it selects no file");
  }
}
