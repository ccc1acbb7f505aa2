"""Compare the installed zarvo.pyi with the module's own signatures.

The module's methods carry no __text_signature__, so stubtest sees neither
their argument names nor how they bind. This script fills that gap for every
function of the stub:

- the parameter names, their order and which have defaults, against the
  signature line that starts each docstring (the class docstring for
  __init__), and the result kind after its arrow;
- keyword binding, by calling with a keyword no method has: a method whose
  stub parameters are all positional-only must refuse keywords as such, any
  other must name the unexpected keyword (the call fails while binding, so
  nothing runs);
- the largest number of positional arguments, from the binding error of a
  call with one argument too many.

Exit status 1 and one line per mismatch when they disagree. Usage:
python check_signatures.py [STUB], by default the stub installed beside
the module.
"""

import ast
import inspect
import os
import re
import sys
from typing import Callable, Iterator, List, Optional, Tuple

import zarvo

UNKNOWN_KEYWORD = "no_method_has_this_keyword"
# Docstring arrows name a type, or several joined by |; the stub's result
# annotation must start with one of them.
ARROW_KINDS = {"list": "list", "bool": "bool", "int": "int", "bytes": "bytes"}


class StubFunction:
    def __init__(self, owner: Optional[str], node: ast.FunctionDef) -> None:
        self.owner = owner
        self.name = node.name
        arguments = node.args
        positional = arguments.posonlyargs + arguments.args
        first_default = len(positional) - len(arguments.defaults)
        self.parameters: List[Tuple[str, bool]] = [
            (argument.arg, index >= first_default) for index, argument in enumerate(positional)
        ]
        self.positional_only = len(arguments.posonlyargs)
        self.is_classmethod = any(
            isinstance(d, ast.Name) and d.id == "classmethod" for d in node.decorator_list
        )
        self.result = ast.unparse(node.returns) if node.returns else ""
        if owner is not None:
            # self or cls is bound when the method is called.
            self.parameters = self.parameters[1:]
            self.positional_only = max(self.positional_only - 1, 0)

    @property
    def qualified(self) -> str:
        return f"{self.owner}.{self.name}" if self.owner else self.name


def stub_functions(path: str) -> Iterator[StubFunction]:
    with open(path, encoding="utf-8") as stub:
        tree = ast.parse(stub.read(), path)
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield StubFunction(None, node)
        # Private classes (protocols of arguments) live in the stubs alone.
        elif isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            seen = set()
            for member in node.body:
                # Only the first of a method's overloads: they share names.
                # Properties are attributes: stubtest checks them.
                if isinstance(member, ast.FunctionDef) and any(
                    isinstance(d, ast.Name) and d.id == "property" for d in member.decorator_list
                ):
                    continue
                if isinstance(member, ast.FunctionDef) and member.name not in seen:
                    seen.add(member.name)
                    yield StubFunction(node.name, member)


def docstring_signature(text: str) -> Tuple[List[Tuple[str, bool]], str]:
    match = re.match(r"[\w.]+\((.*?)\)(?:\s*->\s*(\w+(?:\s*\|\s*\w+)*))?", text)
    if match is None:
        raise ValueError(f"no signature line in {text.splitlines()[0]!r}")
    parameters = []
    for part in match.group(1).split(","):
        part = part.strip()
        if not part:
            continue
        declaration, has_default = part.partition("=")[0], "=" in part
        parameters.append((declaration.split()[-1], has_default))
    return parameters, match.group(2) or ""


def runtime_object(function: StubFunction) -> Tuple[Callable[..., object], str]:
    """The callable to probe and the docstring that declares its signature."""
    if function.owner is None:
        target = getattr(zarvo, function.name)
        return target, target.__doc__ or ""
    cls = getattr(zarvo, function.owner)
    if function.name == "__init__":
        return cls, cls.__doc__ or ""
    if function.is_classmethod:
        method = getattr(cls, function.name)
        return method, method.__doc__ or ""
    # A fresh, empty object: binding fails before any work is done.
    instance = cls.__new__(cls)
    method = getattr(instance, function.name)
    return method, method.__doc__ or ""


def binding_error(call: Callable[[], object]) -> str:
    try:
        call()
    except TypeError as error:
        return str(error)
    return ""


def check(function: StubFunction) -> List[str]:
    problems: List[str] = []
    try:
        target, doc = runtime_object(function)
    except AttributeError:
        return [f"{function.qualified}: not found in the module"]

    stub_parameters = function.parameters
    slot_signature = None
    if function.name.startswith("__") and function.name != "__init__":
        try:
            slot_signature = inspect.signature(target)
        except (TypeError, ValueError):
            slot_signature = None
    if slot_signature is not None:
        runtime_parameters = [
            (p.name, p.default is not inspect.Parameter.empty)
            for p in slot_signature.parameters.values()
        ]
        arrow = ""
    else:
        try:
            runtime_parameters, arrow = docstring_signature(doc)
        except ValueError as error:
            return [f"{function.qualified}: {error}"]
        if runtime_parameters and runtime_parameters[0][0] in ("self", "cls"):
            runtime_parameters = runtime_parameters[1:]
    if runtime_parameters != stub_parameters:
        problems.append(
            f"{function.qualified}: stub parameters {stub_parameters}, module {runtime_parameters}"
        )
    kinds = tuple(ARROW_KINDS.get(kind, kind) for kind in re.split(r"\s*\|\s*", arrow))
    if arrow and not function.result.startswith(kinds):
        problems.append(f"{function.qualified}: stub result {function.result}, module -> {arrow}")
    if slot_signature is not None:
        return problems

    # Keyword binding.
    message = binding_error(lambda: target(**{UNKNOWN_KEYWORD: None}))
    keywords_refused = "takes no keyword arguments" in message
    names_keyword = UNKNOWN_KEYWORD in message
    all_positional_only = function.positional_only == len(stub_parameters)
    if all_positional_only and stub_parameters and not keywords_refused:
        problems.append(
            f"{function.qualified}: stub marks its arguments positional-only, "
            f"the module answers {message!r} to a keyword"
        )
    if not all_positional_only and not names_keyword:
        problems.append(
            f"{function.qualified}: stub accepts keywords, the module answers {message!r} to one"
        )

    # Positional count: one more than the stub allows must be refused.
    too_many = [None] * (len(stub_parameters) + 1)
    message = binding_error(lambda: target(*too_many))
    said = re.search(r"takes (?:exactly |at most )?(no|one|\d+) (?:positional )?argument", message)
    allowed = {"no": 0, "one": 1}.get(said.group(1), -1) if said else -1
    if said and allowed == -1:
        allowed = int(said.group(1))
    if allowed != len(stub_parameters):
        problems.append(
            f"{function.qualified}: stub takes {len(stub_parameters)} positional "
            f"arguments, the module answers {message!r} to {len(too_many)}"
        )
    return problems


def main() -> int:
    # The installed stub, or the one named on the command line.
    default_path = os.path.join(os.path.dirname(zarvo.__file__), "zarvo.pyi")
    stub_path = sys.argv[1] if len(sys.argv) > 1 else default_path
    if not os.path.exists(stub_path):
        print(f"no stub installed beside the module: {stub_path}")
        return 1
    problems: List[str] = []
    checked = 0
    for function in stub_functions(stub_path):
        problems.extend(check(function))
        checked += 1
    for problem in problems:
        print(problem)
    print(f"{checked} functions of {stub_path} checked, {len(problems)} mismatches")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
