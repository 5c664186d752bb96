#!/usr/bin/env python3
"""Fails where code saves another object's event handler and puts it back later.

usage: check_event_hooks.py <source tree>
       check_event_hooks.py --expect <fixture>   (the check shown a tree that breaks the rule once
                                                per spelling: every break in <fixture>/expected.txt,
                                                as path:line, must be reported, and nothing else)

Whoever hooks another object's event (a form's close, its mouse wheel) adds itself to the
object's listeners and removes itself by its token; nobody keeps another's handler to restore it,
for the handler kept may hold what is freed meanwhile, and a second hook restored in the wrong
order drops the owner's own. Read in controls/, forms/, platform/ui/, migration/ and restore/,
past comments and strings. Another's event is X->OnName, X.OnName, X->GetOnName() (X not this).
A break is a pair, within a class's header and source (same folder, same stem):
- kept: a name bound to another's event: `auto old = form->OnClose;`, a member `FOld = ...`, a
  capture `[old = form->OnClose]`, `T old(form->OnClose)`, `old = std::exchange(form->OnClose, h)`,
  `std::swap(form->OnClose, old)`, or a reference or pointer to the event's slot;
- put back: the same event of any object set from that name: `form->OnClose = old;`,
  `= std::move(old)`, `form->SetOnClose(old)`, `std::exchange(form->OnClose, old)`, a second swap;
- or the event is handed unnamed into a record (`Keep k{form, form->OnClose}`) and put back from
  a data member of the group.
Reported at the place it is put back, naming where it was kept.
"""
import os
import re
import sys

from checklib import TOKENS, run_check

FOLDERS = ("controls", "forms", "platform/ui", "migration", "restore")
SOURCE = (".h", ".hpp", ".cpp", ".cc")

NAME_PATH = r"(?:\w+(?:\s*(?:->|\.|::)\s*\w+)*)"
# Another object's event: what stands before the member access is kept in group "obj".
ACCESS = re.compile(r"(?<![\w\])])(?P<obj>[\w\])]+)\s*(?P<arrow>->|\.)\s*(?P<get>Get|Set)?(?P<ev>On[A-Z]\w*)\b")
KEYWORDS = {"return", "else", "case", "throw", "new", "delete", "sizeof", "co_return", "co_yield", "if",
            "while", "for", "switch", "do", "and", "or", "not"}


def strip(text):
    """Comments, strings and preprocessor lines out; the line numbers kept."""
    def repl(m):
        s = m.group(0)
        nl = "\n" * s.count("\n")
        if m.group("comment") or m.group("pre"):
            return " " + nl
        return '""' + nl
    return TOKENS.sub(repl, text)


def read_groups(root):
    """{(folder, stem): [(rel, stripped text)]} of every source under the folders."""
    groups = {}
    for top in FOLDERS:
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                stem, ext = os.path.splitext(name)
                if ext not in SOURCE:
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = strip(f.read())
                groups.setdefault((os.path.dirname(rel), stem), []).append((rel, text))
    return groups


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def is_own(text, m):
    """The access is to the object's own event: this->OnX, (*this).OnX."""
    obj = m.group("obj")
    if obj == "this":
        return True
    if obj == ")" and re.search(r"\(\s*\*\s*this\s*\)\s*$", text[:m.start("obj") + 1]):
        return True
    return False


def expr_start(text, pos):
    """Where the object expression that ends just before pos begins (a chain of names, ->, ., ::,
    calls and subscripts)."""
    i = pos
    while i > 0:
        j = i
        while j > 0 and text[j - 1].isspace():
            j -= 1
        if j > 0 and text[j - 1] in ")]":
            opener = "(" if text[j - 1] == ")" else "["
            depth, k = 0, j - 1
            while k >= 0:
                if text[k] in ")]":
                    depth += 1
                elif text[k] in "([":
                    depth -= 1
                    if depth == 0:
                        break
                k -= 1
            if k < 0 or text[k] != opener:
                return i
            i = k
            continue
        k = j
        while k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_"):
            k -= 1
        if k < j:
            i = k
            m = re.search(r"(?:->|\.|::)\s*$", text[:i])
            if m:
                i = m.start()
                continue
            return i
        return i


FUNCTION_HEAD = re.compile(r"\)\s*(?:const\s*|noexcept\s*|override\s*|final\s*|mutable\s*)*(?:->\s*[\w:<>,*&\s]+)?$")


def function_blocks(text):
    """(start, end) of each outermost function body of a file."""
    blocks, stack = [], []
    for i, c in enumerate(text):
        if c == "{":
            head = text[max(0, i - 400):i]
            is_fn = False
            m = FUNCTION_HEAD.search(head)
            if m:
                close = max(0, i - 400) + m.start()
                depth, k = 0, close
                while k >= 0:
                    if text[k] == ")":
                        depth += 1
                    elif text[k] == "(":
                        depth -= 1
                        if depth == 0:
                            break
                    k -= 1
                word = re.search(r"(\w+|\])\s*$", text[max(0, k - 80):max(k, 0)])
                is_fn = bool(word) and word.group(1) not in ("if", "for", "while", "switch", "catch", "]")
            inside = any(f for f, _ in stack)
            stack.append((is_fn and not inside, i))
        elif c == "}" and stack:
            fn, start = stack.pop()
            if fn:
                blocks.append((start, i))
    return blocks


def last_name(path):
    return re.findall(r"\w+", path)[-1]


def rhs_name(text, pos):
    """The plain name a value at pos is made of (`old`, `std::move(old)`, `k.old`), else None."""
    m = re.match(r"\s*(?:std::move\s*\(\s*)?(?P<path>%s)\s*(?P<close>\)?)\s*(?P<end>[;,)\]}])" % NAME_PATH, text[pos:])
    if not m:
        return None
    name = last_name(m.group("path"))
    if name in ("nullptr", "NULL", "true", "false") or name.isdigit():
        return None
    return name


def scan(rel, text, aliases):
    """(kept, put back, handed unnamed, members) of one file.
    kept: [(name, event, rel, line)]; put back: [(name, event, rel, line, swap)]."""
    kept, back, unnamed = [], [], []
    blocks = function_blocks(text)

    def where(pos):
        """The line and the function body a place is in (None outside every function)."""
        for b in blocks:
            if b[0] <= pos <= b[1]:
                return line_of(text, pos), (rel, b[0])
        return line_of(text, pos), None

    # Slots of another's event held by reference or pointer: T& s = x->OnE; auto* s = &x->OnE.
    for m in re.finditer(r"(?:&|\*)\s*(?P<alias>\w+)\s*=\s*&?\s*(?P<obj>[\w\])]+)\s*(?:->|\.)\s*(?P<ev>On[A-Z]\w*)\s*;",
                         text):
        if m.group("obj") != "this":
            aliases[m.group("alias")] = m.group("ev")
    accesses = [(expr_start(text, m.end("obj")), m.end(), m.group("ev"), m.group("get"), m)
                 for m in ACCESS.finditer(text) if not is_own(text, m)]
    for a, ev in aliases.items():
        for m in re.finditer(r"(?<![\w.>])(?:\*\s*)?\b%s\b(?!\s*(?:->|\.|\())" % re.escape(a), text):
            # The alias's own declaration is not a use.
            if re.match(r"\s*=\s*&?\s*[\w\])]+\s*(?:->|\.)\s*On", text[m.end():]) and \
               re.search(r"[&*]\s*$", text[:m.start()]):
                continue
            accesses.append((m.start(), m.end(), ev, None, None))
    for start, end, ev, get, m in accesses:
        # What stands just before and after: the spellings are short.
        before = text[max(0, start - 300):start]
        after = text[end:end + 300]
        if get == "Set":
            c = re.match(r"\s*\(", after)
            if c:
                name = rhs_name(text, end + c.end())
                if name:
                    back.append((name, ev, rel, *where(start), False))
            continue
        if get == "Get":
            c = re.match(r"\s*\(\s*\)", after)
            if not c:
                continue
            end += c.end()
            after = text[end:end + 300]
        line = where(start)
        # swap and exchange.
        sw = re.search(r"\bstd::swap\s*\(\s*(?:(?P<first>%s)\s*,\s*)?$" % NAME_PATH, before)
        if sw:
            if sw.group("first"):
                name = last_name(sw.group("first"))
            else:
                n = re.match(r"\s*,\s*(?P<path>%s)\s*\)" % NAME_PATH, after)
                name = last_name(n.group("path")) if n else None
            if name:
                kept.append((name, ev, rel, *line))
                back.append((name, ev, rel, *line, True))
            continue
        ex = re.search(r"(?:(?P<var>\w+)\s*(?<![=!<>])=(?!=)\s*)?\bstd::exchange\s*\(\s*$", before)
        if ex:
            if ex.group("var"):
                kept.append((ex.group("var"), ev, rel, *line))
            n = re.match(r"\s*,", after)
            name = rhs_name(text, end + n.end()) if n else None
            if name:
                back.append((name, ev, rel, *line, False))
            continue
        # Set from a plain name: put back.
        asg = re.match(r"\s*=(?!=)", after)
        if asg and get is None:
            name = rhs_name(text, end + asg.end())
            if name:
                back.append((name, ev, rel, *line, False))
            continue
        # Read as a value that a name keeps.
        tail = re.match(r"\s*\)?\s*[;,\]})]", after)
        if not tail:
            continue
        head = re.sub(r"std::move\s*\(\s*$", "", before)
        bind = re.search(r"(?P<var>\w+)\s*(?<![=!<>])=(?!=)\s*$", head)
        if bind and bind.group("var") not in KEYWORDS:
            kept.append((bind.group("var"), ev, rel, *line))
            continue
        decl = re.search(r"(?P<type>\w+)\s*(?:<[^;{}()]*>)?\s*[&*]?\s+(?P<var>\w+)\s*[({]\s*$", head)
        if decl and decl.group("type") not in KEYWORDS and decl.group("var") not in KEYWORDS:
            kept.append((decl.group("var"), ev, rel, *line))
            continue
        # Handed unnamed into a braced record.
        if re.search(r"\w\s*\{[^{};]*$", head) and re.match(r"\s*[,}]", after):
            unnamed.append((ev, rel, line[0]))
    # Data members: names declared outside every function body.
    outside = list(text)
    for b0, b1 in blocks:
        outside[b0:b1 + 1] = " " * (b1 + 1 - b0)
    members = set(re.findall(r"(?:\b\w+|>)\s*[&*]?\s+(\w+)\s*(?:;|\{\s*\}\s*;|=[^;(){}]*;)", "".join(outside)))
    return kept, back, unnamed, members


def check(root):
    faults = []
    for key, files in sorted(read_groups(root).items()):
        aliases = {}
        kept, back, unnamed, members = [], [], [], set()
        for rel, text in files:
            k, b, u, mem = scan(rel, text, aliases)
            kept += k
            back += b
            unnamed += u
            members |= mem
        reported = set()
        # A name of the object's own event is no keeper: handing one's handler on to its rows is
        # no save (Item->OnCloneKeyInfo = OnCloneKeyInfo).
        kept = [k for k in kept if not re.fullmatch(r"On[A-Z]\w*", k[0])]
        for name, ev, rel, line, fn, swap in back:
            if (rel, line) in reported:
                continue
            # A swap puts back only what an earlier one in the same file kept.
            # A member is kept and put back anywhere in the class; a local within one function.
            saves = [k for k in kept if k[0] == name and k[1] == ev and (name in members or k[4] == fn)
                     and (not swap or (k[2] == rel and k[3] < line))]
            if saves:
                s = saves[0]
                faults.append(f"{rel}:{line}: {ev} of another object put back from '{name}', kept at {s[2]}:{s[3]} "
                              "(add to its listeners and remove by the token instead)")
                reported.add((rel, line))
                continue
            handed = [u for u in unnamed if u[0] == ev]
            if handed and name in members and not swap:
                u = handed[0]
                faults.append(f"{rel}:{line}: {ev} of another object put back from '{name}', handed into a record at "
                              f"{u[1]}:{u[2]} (add to its listeners and remove by the token instead)")
                reported.add((rel, line))
    return faults


def location(finding):
    return finding.split(": ", 1)[0]


def main(argv):
    return run_check(argv, __doc__, check, "{} handlers of another object saved and put back",
                     "nobody saves another object's handler to put it back", key=location)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
