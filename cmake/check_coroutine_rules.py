#!/usr/bin/env python3
"""Fails the build on coroutine code that GCC 12 miscompiles.

GCC 12 loses or double-destroys temporaries around a suspension in a few
shapes of code; the station avoids them, and this check keeps it so:

  and-or      `co_await` as an operand of `&&` or `||`
  argument    `co_await` inside a function call's arguments
  temporary   an awaited call given a lambda or a conditional (`?:`) directly,
              instead of a named value
  member      `co_return member_;` (copy the member into a local first)

Usage: check_coroutine_rules.py <source dir or file>...
Prints "<file>:<line>: error: <rule>: <explanation>" for each break and
exits 1 if there was any. The reading is lexical: comments, strings and
character literals are blanked first, then brackets are matched.
"""
import os
import re
import sys

RULES = {
    "and-or": "co_await as an operand of && or ||; await into a named value first",
    "argument": "co_await inside a call's arguments; await into a named value first",
    "temporary": "an awaited call takes a lambda or ?: directly; name it first",
    "member": "co_return of a member; copy it into a local first",
}

# A parenthesis after one of these opens a condition or an operand, not a call.
NOT_CALLS = {"if", "while", "for", "switch", "return", "co_return", "co_await", "co_yield",
             "catch", "sizeof", "alignof", "decltype", "noexcept", "throw", "case", "and", "or", "not"}

# A parenthesis after one of these holds a whole condition or operand.
STATEMENTS = {"if", "while", "for", "switch", "return", "co_return", "catch", "throw", "case"}


def blank_literals(text):
    """Replaces comments, strings and character literals by spaces, keeping lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            # A ' between digits separates them (1'000): keep the number whole.
            if c == "'" and i > 0 and text[i - 1].isalnum() and j - i > 3:
                out.append(c)
                i += 1
                continue
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def tokens(text):
    """Yields (kind, text, offset): identifiers, numbers and punctuation."""
    pattern = re.compile(r"\s+|([A-Za-z_][A-Za-z_0-9]*)|(\d[\w.']*)|(->|::|&&|\|\||<<=|>>=|[-+*/%&|^!=<>]=|\+\+|--|.)")
    for match in pattern.finditer(text):
        if match.group(1):
            yield ("id", match.group(1), match.start())
        elif match.group(2):
            yield ("num", match.group(2), match.start())
        elif match.group(3):
            yield ("op", match.group(3), match.start())


class Checker:
    def __init__(self, path, text):
        self.path = path
        self.text = blank_literals(text)
        self.tokens = list(tokens(self.text))
        self.partner = self.match_brackets()
        self.findings = []

    def match_brackets(self):
        partner, stack = {}, []
        for index, (kind, value, _) in enumerate(self.tokens):
            if kind != "op":
                continue
            if value in "({[":
                stack.append(index)
            elif value in ")}]" and stack:
                opener = stack.pop()
                partner[opener] = index
                partner[index] = opener
        return partner

    def line_of(self, index):
        return self.text.count("\n", 0, self.tokens[index][2]) + 1

    def report(self, index, rule):
        self.findings.append(f"{self.path}:{self.line_of(index)}: error: {rule}: {RULES[rule]}")

    def value(self, index):
        return self.tokens[index][1] if 0 <= index < len(self.tokens) else ""

    def enclosing_opener(self, index):
        """The unmatched bracket before `index`, or the `;` or `}` that ends the
        statement before it (-1 at the file's start)."""
        i = index - 1
        while i >= 0:
            value = self.value(i)
            if value in (")", "]") and i in self.partner:
                i = self.partner[i] - 1
                continue
            if value in ("(", "[", "{", ";", "}"):
                return i
            i -= 1
        return -1

    def is_call(self, opener):
        if self.value(opener) != "(":
            return False
        before = self.tokens[opener - 1] if opener > 0 else ("op", "", 0)
        if before[0] == "id":
            return before[1] not in NOT_CALLS
        if before[1] == ">":
            # A template's arguments: a call unless it is one of the casts.
            depth, i = 0, opener - 1
            while i >= 0:
                if self.value(i) == ">":
                    depth += 1
                elif self.value(i) == "<":
                    depth -= 1
                    if depth == 0:
                        return not self.value(i - 1).endswith("_cast")
                i -= 1
            return False
        # A call through a call's result or a subscript; `](` is a lambda.
        return before[1] == ")" and self.lambda_start(opener - 1) is None

    def lambda_start(self, close_paren):
        """Whether the parenthesis group ending at `close_paren` is a lambda's parameters."""
        opener = self.partner.get(close_paren)
        if opener is None or self.value(opener - 1) != "]":
            return None
        return self.partner.get(opener - 1)

    def level_operators(self, start, end):
        """The tokens at nesting depth zero between `start` and `end`, exclusive."""
        i = start + 1
        while i < end:
            value = self.value(i)
            if value in ("(", "[", "{") and i in self.partner:
                i = self.partner[i] + 1
                continue
            yield i
            i += 1

    def expression_end(self, start, inside):
        """The end of the expression level that starts after `start` and holds
        the token `inside`: a bracket's partner, else the statement's end."""
        if start >= 0 and self.value(start) in ("(", "[") and start in self.partner:
            return self.partner[start]
        i = inside
        while i < len(self.tokens):
            value = self.value(i)
            if value in ("(", "[", "{") and i in self.partner:
                i = self.partner[i] + 1
                continue
            if value in (";", ")", "]", "}"):
                return i
            i += 1
        return i

    def is_reference_declarator(self, index):
        before = self.value(index - 1)
        return before in ("auto", ">", "const") or (
            self.tokens[index - 1][0] == "id" and self.value(index + 1) in (")", ",", "=")
            and self.tokens[index + 1][0] != "id")

    def check_await(self, index):
        level = self.enclosing_opener(index)
        while True:
            end = self.expression_end(level, index)
            for i in self.level_operators(level, end):
                if self.value(i) in ("&&", "||", "and", "or") and not self.is_reference_declarator(i):
                    self.report(index, "and-or")
                    return self.check_operand(index)
            if level < 0 or self.value(level) != "(":
                break
            if self.is_call(level):
                self.report(index, "argument")
                break
            if self.value(level - 1) in STATEMENTS:
                break
            level = self.enclosing_opener(level)
        self.check_operand(index)

    def check_operand(self, index):
        """The awaited expression: a call given a lambda or a conditional directly."""
        end = self.expression_end(index, index)
        i = index + 1
        while i < end:
            value = self.value(i)
            if value == "(" and i in self.partner:
                close = self.partner[i]
                if self.value(i - 1) != "]":
                    for j in range(i + 1, close):
                        if self.value(j) == "?" or (self.value(j) == "[" and self.starts_lambda(j)):
                            self.report(index, "temporary")
                            return
                i = close + 1
                continue
            if value == "?":
                self.report(index, "temporary")
                return
            i += 1

    def starts_lambda(self, index):
        close = self.partner.get(index)
        if close is None:
            return False
        before = self.tokens[index - 1]
        return not (before[0] == "id" or before[1] in (")", "]")) and self.value(close + 1) in ("(", "{", "mutable", "->")

    def check_return(self, index):
        following = self.tokens[index + 1:index + 3]
        if len(following) == 2 and following[0][0] == "id" and following[0][1].endswith("_") \
                and following[1][1] == ";":
            self.report(index, "member")

    def run(self):
        for index, (kind, value, _) in enumerate(self.tokens):
            if kind != "id":
                continue
            if value == "co_await":
                self.check_await(index)
            elif value == "co_return":
                self.check_return(index)
        return self.findings


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, names in os.walk(path):
                for name in sorted(names):
                    if name.endswith((".cpp", ".h")):
                        yield os.path.join(root, name)
        else:
            yield path


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    findings = []
    for path in sorted(sources(argv[1:])):
        with open(path, encoding="utf-8") as file:
            text = file.read()
        if "co_await" in text or "co_return" in text:
            findings += Checker(path, text).run()
    for finding in findings:
        print(finding, file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
