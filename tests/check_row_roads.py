#!/usr/bin/env python3
"""Fails when a public member of a control answers a row without marking it as handed out.

usage: check_row_roads.py <source tree>   (runs check_event_hooks.py on the tree as well)
       check_row_roads.py --expect <fixture>   (the check itself, shown a tree that breaks the rule
                                              once per kind: every break in <fixture>/expected.txt
                                              must be reported, and nothing else)

Every control class of <tree>/controls/*.h is read: a class that derives from a class of the
framework outside controls/ (a component, a control, an object), from an interface or from the
item handlers' base; the rows and the collections of rows themselves, and plain records and
queues of the controls' own bookkeeping, are none. A public member answers a row when it is
- a function whose result (an auto result: what its returns name), or a parameter it fills (a
  non-const reference, a pointer to a row pointer or to a container), is a row, a child
  collection of rows (a collection owned by a row) or a container of rows;
- an event (a function object) whose signature carries such a type.
It marks what it answers when
- an event: its type is THanded<...>, TRowEvent<...>, TWalked<...> or TCompared<...>
  (controls/RowRoads.h), which hold every row of every call;
- a function: each value its body (inline, or each definition in controls/*.cpp) returns is
  marked: HandOut(...) whole, null, a conditional each branch of which is marked, a variable the
  body marks, or what a marking function answers; a body that answers through what it fills
  calls HandOut;
- either: a comment "not handed: <why>" stands right before it (a per-row walk whose rows the
  walk holds, or a row taken by position). The reason must not be empty.
A walk of a control's own code (controls/*.cpp) holds the rows it walks: a loop over a local
container of row pointers (std::vector<Row*>, TTreeListItemBaseList, TItemList) whose body calls
code that may reach application code (an event On..., a Do... step, a selection, check, expand or
delete) fails; such a walk keeps a TRowSnapshot instead.
"""
import os
import re
import sys

import check_event_hooks
from checklib import TOKENS, run_check

NOT_HANDED = re.compile(r"not handed:\s*(\S.*)?", re.I)
MARK = "@NOTHANDED"
BAD_MARK = "@NOTHANDED_EMPTY"

ROW_ROOTS = {"TTreeListItemBase", "TQUORBaseListItem"}
COLLECTION_ROOTS = {"TTreeListItemsBase"}
# A collection of rows that belongs to the control, not to a row: no reload frees it.
CONTROL_COLLECTIONS = {"TTreeListItemsRootBase", "TQUORBaseListItems"}
# The item handlers' base: what a control's items handler answers, the control answers.
SCOPE_ROOTS = {"TBaseHandler"}
MARKED_EVENT = re.compile(r"^\s*(?:quor::)?(?:THanded|TRowEvent|TWalked|TCompared)\s*<")
HANDS_OUT = re.compile(r"\bHandOut(?:All)?\s*\(")
SPECIFIERS = re.compile(r"\b(?:virtual|static|inline|explicit|constexpr|friend|mutable|\[\[\w+\]\])\s*")


def strip(text):
    """Comments, strings and preprocessor lines out; "not handed:" comments as a token; the line
    numbers kept."""
    def repl(m):
        s = m.group(0)
        nl = "\n" * s.count("\n")
        if m.group("comment"):
            n = NOT_HANDED.search(s)
            if n:
                return (f" {MARK} " if n.group(1) and n.group(1).strip(" */") else f" {BAD_MARK} ") + nl
            return " " + nl
        if m.group("pre"):
            return nl
        return '""' + nl
    return TOKENS.sub(repl, text)


def match_close(text, i, open_ch, close_ch):
    depth = 0
    for j in range(i, len(text)):
        c = text[j]
        if c == open_ch:
            depth += 1
        elif c == close_ch:
            depth -= 1
            if depth == 0:
                return j
    return len(text) - 1


def read_tree(root):
    folder = os.path.join(root, "controls")
    headers, sources = {}, {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        rel = "controls/" + name
        if name.endswith(".h"):
            headers[rel] = strip(open(path, encoding="utf-8", errors="replace").read())
        elif name.endswith(".cpp"):
            sources[rel] = strip(open(path, encoding="utf-8", errors="replace").read())
    return headers, sources


CLASS_HEAD = re.compile(r"\b(class|struct)\s+(\w+)\s*(?:final\s*)?(?::\s*([^{;]*))?\{")


def find_classes(headers):
    """(file, name, kind, bases, body start, body end) of every class, nested ones too."""
    out = []
    for rel, text in headers.items():
        for m in CLASS_HEAD.finditer(text):
            start = m.end() - 1
            end = match_close(text, start, "{", "}")
            bases = re.findall(r"(\w+)\s*(?:<[^{]*>)?\s*(?:,|$)", (m.group(3) or "").strip())
            out.append((rel, m.group(2), m.group(1), bases, start, end))
    return out


def closure(roots, classes):
    names = set(roots)
    grown = True
    while grown:
        grown = False
        for _, name, _, bases, _, _ in classes:
            if name not in names and any(b in names for b in bases):
                names.add(name)
                grown = True
    return names


def aliases(headers, row_re):
    """Type names that stand for rows or events carrying rows (using/typedef, in any header)."""
    found = {}
    for text in headers.values():
        for m in re.finditer(r"\busing\s+(\w+)\s*=\s*([^;]+);", text):
            found[m.group(1)] = m.group(2)
        for m in re.finditer(r"\btypedef\s+([^;]+?)\s*\b(\w+)\s*;", text):
            found[m.group(2)] = m.group(1)
    return found


def members(text, start, end):
    """(line offset, access, text, body) of each member declared directly in a class body."""
    out = []
    i = start + 1
    access = None
    cur_start = i
    while i < end:
        c = text[i]
        if c == "(":
            i = match_close(text, i, "(", ")") + 1
            continue
        if c == "<":
            pass
        if c == "{":
            close = match_close(text, i, "{", "}")
            decl = text[cur_start:i]
            head = decl.strip()
            if re.match(r"^(?:template\s*<.*>\s*)?(?:class|struct|union|enum)\b", head, re.S):
                # A nested type: skipped here, read as a class of its own.
                j = close + 1
                semi = text.find(";", j)
                i = semi + 1 if semi != -1 and semi < end else close + 1
                cur_start = i
                continue
            if re.search(r"\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:final\s*)?(?:->[^{]*)?$", head) or \
               re.search(r"\)\s*:\s*", head):
                out.append((cur_start, access, decl, text[i:close + 1]))
                i = close + 1
                cur_start = i
                continue
            # A braced initialiser: part of the declaration.
            i = close + 1
            continue
        if c == ";":
            out.append((cur_start, access, text[cur_start:i], None))
            i += 1
            cur_start = i
            continue
        if c == ":" and text[i:i + 2] != "::" and text[i - 1] != ":":
            label = text[cur_start:i].strip().split()
            if label and label[-1] in ("public", "protected", "private") and len([w for w in label if w not in (MARK, BAD_MARK)]) == 1:
                access = label[-1]
                i += 1
                cur_start = i
                continue
        i += 1
    return out


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def check(root):
    headers, sources = read_tree(root)
    classes = find_classes(headers)
    rows = closure(ROW_ROOTS, classes)
    collections = closure(COLLECTION_ROOTS, classes) - closure(CONTROL_COLLECTIONS, classes)
    row_names = rows | collections
    alias = aliases(headers, None)
    # Aliases that carry rows, resolved through one another.
    carries = set()
    grown = True
    word = re.compile(r"\b\w+\b")
    while grown:
        grown = False
        for name, target in alias.items():
            if name in carries:
                continue
            if any(w in row_names or w in carries for w in word.findall(target)):
                carries.add(name)
                grown = True
    row_type = re.compile(r"\b(?:%s)\b" % "|".join(sorted(row_names | carries)))

    def carries_rows(type_text):
        return bool(row_type.search(type_text))

    def is_event(type_text):
        t = type_text.strip()
        if re.search(r"\bstd::function\s*<", t) or MARKED_EVENT.match(t):
            return True
        base = re.sub(r"^(?:const\s+)?(?:quor::)?", "", t)
        w = re.match(r"(\w+)", base)
        return bool(w and w.group(1) in alias and re.search(r"\bstd::function\s*<|\b(?:THanded|TRowEvent)\b", alias[w.group(1)]))

    def definitions(cls, name):
        found = []
        pat = re.compile(r"\b%s\s*::\s*%s\s*\(" % (re.escape(cls), re.escape(name)))
        for rel, text in sources.items():
            for m in pat.finditer(text):
                close = match_close(text, m.end() - 1, "(", ")")
                brace = text.find("{", close)
                semi = text.find(";", close)
                if brace == -1 or (semi != -1 and semi < brace and not re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?:", text[close + 1:brace])):
                    continue
                found.append(text[brace:match_close(text, brace, "{", "}") + 1])
        return found

    defined = {c[1] for c in classes}
    checked = set()
    grown = True
    while grown:
        grown = False
        for _, name, _, bases, _, _ in classes:
            if name in checked:
                continue
            if any((b not in defined and not b.startswith("std")) or b in checked or re.match(r"I[A-Z]", b)
                   or b in SCOPE_ROOTS for b in bases) or re.match(r"I[A-Z]", name) or name in SCOPE_ROOTS:
                checked.add(name)
                grown = True
    # Functions that mark what they answer: a body that calls HandOut, or returns what a marking
    # function answers (a find through one search that marks, a getter of the model's).
    bodies = {}
    for rel, cname, _, _, start, end in classes:
        for _, _, decl, body in members(headers[rel], start, end):
            m = re.search(r"(\w+)\s*\([^()]*(?:\([^()]*\)[^()]*)*\)[^()]*$", decl.split("{")[0]) if body else None
            if m:
                bodies.setdefault(m.group(1), []).append(body)
    for text in sources.values():
        for m in re.finditer(r"\b\w+\s*::\s*(\w+)\s*\(", text):
            close = match_close(text, m.end() - 1, "(", ")")
            brace = text.find("{", close)
            semi = text.find(";", close)
            if brace == -1 or (semi != -1 and semi < brace):
                continue
            if not re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?::[^{]*)?$", text[close + 1:brace], re.S):
                continue
            bodies.setdefault(m.group(1), []).append(text[brace:match_close(text, brace, "{", "}") + 1])
    # By name: a call of a name one of whose definitions marks counts as marking.
    marked = {n for n, bs in bodies.items() if any(HANDS_OUT.search(b) for b in bs)}
    grown = True
    while grown:
        grown = False
        for n, bs in bodies.items():
            if n not in marked and any(marks(b, marked) for b in bs):
                marked.add(n)
                grown = True
    faults = []
    for rel, name, kind, bases, start, end in classes:
        if name in rows or name in collections or name not in checked:
            continue
        text = headers[rel]
        default = "public" if kind == "struct" else "private"
        # The class's data members by name, with their types (what an auto result answers).
        fields = {}
        for _, _, decl, body in members(text, start, end):
            if body is not None or "(" in decl.split("=")[0]:
                continue
            dm = re.sub(r"\{[^{}]*\}\s*$", "", decl.replace(MARK, " ").replace(BAD_MARK, " "))
            dm = re.sub(r"=[^=]*$", "", dm).strip()
            fm = re.search(r"(\w+)\s*(?:\[[^\]]*\])?$", dm)
            if fm:
                fields[fm.group(1)] = dm[:fm.start()]
        for pos, access, decl, body in members(text, start, end):
            if (access or default) != "public":
                continue
            annotated = MARK in decl
            empty_reason = BAD_MARK in decl
            d = decl.replace(MARK, " ").replace(BAD_MARK, " ").strip()
            d = re.sub(r"^template\s*<[^>]*>\s*", "", d)
            if not d or d.startswith(("using ", "typedef ", "friend ", "static_assert", "enum ")):
                continue
            lead = re.match(r"(?:\s|%s|%s)*" % (BAD_MARK, MARK), decl).end()
            where = f"{rel}:{line_of(text, pos + lead)}"
            paren = d.find("(")
            eq = d.find("=")
            is_function = paren != -1 and (eq == -1 or paren < eq) and not re.match(r"^[^(]*\b(?:std::function|THanded|TRowEvent)\s*<", d)
            if is_function:
                head = d[:paren].rstrip()
                m = re.search(r"(~?\w+|operator\s*\S+)\s*$", head)
                if not m:
                    continue
                fname = m.group(1)
                result = SPECIFIERS.sub("", head[:m.start()]).strip()
                if fname == name or fname.startswith("~") or fname.startswith("operator"):
                    continue
                close = match_close(d, paren, "(", ")")
                params = d[paren + 1:close]
                # Filled: a non-const reference, a pointer to a row pointer or to a container.
                filled = [p for p in split_params(params)
                          if re.search(r"(?:&|\*\s*\*|>\s*\*)\s*\w*\s*$", p) and not p.strip().startswith("const ") and carries_rows(p)]
                tail = d[close + 1:]
                trailing = re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?->\s*([^{;=]+)", tail)
                if re.fullmatch(r"(?:const\s+)?(?:decltype\s*\(\s*auto\s*\)|auto)\s*[*&]*", result):
                    if trailing:
                        result = trailing.group(1).strip()
                    elif auto_answers_row(body if body is not None else "".join(definitions(name, fname)), fields, carries_rows):
                        result = "TTreeListItemBase*"
                answers = (carries_rows(result) and "void" != result) or filled
                if not answers:
                    continue
                what = f"{name}::{fname}"
                if not filled and is_event(result.replace("&", " ").replace("const ", " ")):
                    # The accessor of an event: the event's own type marks.
                    if empty_reason:
                        faults.append(f"{where}: {what}: \"not handed:\" gives no reason")
                    elif not annotated and not MARKED_EVENT.match(re.sub(r"^const\s+", "", result)):
                        faults.append(f"{where}: {what} answers an event that hands a row unmarked (make it THanded<...>)")
                    continue
                if empty_reason:
                    faults.append(f"{where}: {what}: \"not handed:\" gives no reason")
                    continue
                if annotated:
                    continue
                if re.search(r"=\s*0\s*$", tail) or re.search(r"=\s*(?:delete|default)\s*$", tail):
                    if "= 0" in tail.replace(" ", "= 0") and re.search(r"=\s*0\s*$", tail):
                        faults.append(f"{where}: {what} answers a row: an abstract slot gives no mark; mark the control's road or say why it is not handed")
                    continue
                bodies = [body] if body is not None else definitions(name, fname)
                if not bodies:
                    faults.append(f"{where}: {what} answers a row and has no definition here to mark it")
                elif not all(marks(b, marked) for b in bodies):
                    faults.append(f"{where}: {what} answers a row without HandOut")
            else:
                # A data member.
                dm = re.sub(r"\{[^{}]*\}\s*$", "", d)
                dm = re.sub(r"=[^=]*$", "", dm).strip()
                m = re.search(r"(\w+)\s*(?:\[[^\]]*\])?$", dm)
                if not m:
                    continue
                type_text = SPECIFIERS.sub("", dm[:m.start()]).strip()
                if not carries_rows(type_text) or not (is_event(type_text) or re.search(r"[*&]|<", type_text)):
                    continue
                what = f"{name}::{m.group(1)}"
                if empty_reason:
                    faults.append(f"{where}: {what}: \"not handed:\" gives no reason")
                    continue
                if annotated:
                    continue
                if is_event(type_text):
                    if not MARKED_EVENT.match(type_text):
                        faults.append(f"{where}: {what} is an event that hands a row unmarked (make it THanded<...>)")
                else:
                    faults.append(f"{where}: {what} is a public row field (answer it through a getter that hands it out)")
    faults.extend(walk_faults(sources, rows))
    return faults


# What a walk's body may call that reaches application code (which may free the rows).
REACHES_CODE = re.compile(r"\b(?:On[A-Z]\w*|Do[A-Z]\w*|SetSelected|SetChecked|SetExpanded|Delete|Clear|"
                          r"DeSelectAll|DeselectAll|toggle)\s*\(")


def walk_faults(sources, rows):
    """Loops over a local container of raw row pointers whose body reaches application code."""
    row_ptr = r"(?:const\s+)?(?:%s)\s*\*" % "|".join(sorted(rows))
    decl = re.compile(r"(?:std::vector\s*<\s*%s\s*>|\bTTreeListItemBaseList\b|\bTItemList\b)\s*(\w+)\s*[;({=]" % row_ptr)
    faults = []
    for rel, text in sources.items():
        for d in decl.finditer(text):
            var = d.group(1)
            # The rest of the block the container is declared in.
            depth, j = 0, d.end()
            while j < len(text):
                if text[j] == "{":
                    depth += 1
                elif text[j] == "}":
                    depth -= 1
                    if depth < 0:
                        break
                j += 1
            scope = text[d.end():j]
            loop = re.compile(r"\bfor\s*\(([^;()]*(?:\([^()]*\)[^;()]*)*):\s*%s\s*\)" % re.escape(var))
            for m in loop.finditer(scope):
                k = m.end()
                while k < len(scope) and scope[k].isspace():
                    k += 1
                if k < len(scope) and scope[k] == "{":
                    body = scope[k:match_close(scope, k, "{", "}") + 1]
                else:
                    body = scope[k:scope.find(";", k) + 1]
                if REACHES_CODE.search(body):
                    where = f"{rel}:{line_of(text, d.end() + m.start())}"
                    faults.append(f"{where}: a walk over raw rows ({var}) calls code that may free them "
                                  "(hold them: TRowSnapshot)")
    return faults


LAMBDA = re.compile(r"\[[^\[\]]*\]\s*(?:\([^()]*\))?\s*(?:mutable\s*)?(?:->\s*[\w:<>*& ]+?)?\s*\{")


def strip_lambdas(body):
    while True:
        m = LAMBDA.search(body)
        if not m:
            return body
        close = match_close(body, m.end() - 1, "{", "}")
        body = body[:m.start()] + "0" + body[close + 1:]


def top_level(text, ch, start=0):
    """Index of the first ch at bracket depth 0 from start, or -1."""
    depth = 0
    for j in range(start, len(text)):
        c = text[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == ch and depth == 0:
            return j
    return -1


def answer_marks(expr, body, marked):
    """One answered expression is marked: null, HandOut(...) whole, a conditional each of whose
    branches is marked, a variable the body marks, or what a marking function answers."""
    e = expr.strip()
    while e.startswith("(") and match_close(e, 0, "(", ")") == len(e) - 1:
        e = e[1:-1].strip()
    if e in ("", "nullptr", "NULL", "0", "false", "true", "{}"):
        return True
    q = top_level(e, "?")
    if q != -1:
        c = top_level(e, ":", q + 1)
        while c != -1 and e[c + 1:c + 2] == ":":
            c = top_level(e, ":", c + 2)
        if c == -1:
            return False
        return answer_marks(e[q + 1:c], body, marked) and answer_marks(e[c + 1:], body, marked)
    m = re.match(r"(?:quor::)?HandOut(?:All)?\s*\(", e)
    if m and match_close(e, m.end() - 1, "(", ")") == len(e) - 1:
        return True
    if re.fullmatch(r"\w+", e):
        v = re.escape(e)
        return bool(re.search(r"\bHandOut(?:All)?\s*\(\s*%s\s*\)" % v, body) or
                    re.search(r"\b%s\s*(?:=|\()\s*(?:quor::)?HandOut(?:All)?\s*\(" % v, body))
    calls = re.findall(r"(\w+)\s*\(", e)
    return any(c in marked for c in calls)


def marks(body, marked):
    """The body marks what it answers: each of its returns of a value answers a marked
    expression (answer_marks); a body that answers through what it fills calls HandOut."""
    body = strip_lambdas(body)
    rets = [r for r in re.findall(r"\breturn\b([^;]*);", body) if r.strip()]
    if not rets:
        return bool(HANDS_OUT.search(body))
    return all(answer_marks(r, body, marked) for r in rets)


def auto_answers_row(body, fields, carries_rows):
    """An auto result answers a row when a return names a member of a row type."""
    if body is None:
        return False
    for r in re.findall(r"\breturn\b([^;]*);", strip_lambdas(body)):
        for w in re.findall(r"\b\w+\b", r):
            if w in fields and carries_rows(fields[w]):
                return True
    return False


def split_params(params):
    out, depth, cur = [], 0, ""
    for c in params:
        if c in "<([{":
            depth += 1
        elif c in ">)]}":
            depth -= 1
        if c == "," and depth == 0:
            out.append(cur)
            cur = ""
        else:
            cur += c
    if cur.strip():
        out.append(cur)
    return [re.sub(r"=.*$", "", p, flags=re.S).strip() for p in out]


def main(argv):
    rows = run_check(argv, __doc__, check, "{} rows answered unmarked or walked unheld (controls/RowRoads.h)",
                     "every public member that answers a row marks it, and every walk holds its rows")
    if len(argv) != 2:
        return rows
    # Rows held in another's handler are the same fault: the handler saved and put back.
    return 1 if check_event_hooks.main(argv) or rows else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
