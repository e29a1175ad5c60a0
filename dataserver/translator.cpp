// dataserver/translator.cpp: tokenizer, parser and emitter of the hub dialect in the SQL of the
// hub's engine (SQLite or PostgreSQL).
// Grammar (keywords ignore case, a trailing ";" is allowed):
//   select := SELECT (* | column {, column}) FROM table [at] [HISTORY()] [WHERE cond]
//             [ORDER BY column [ASC|DESC] {, ...}]
//   insert := INSERT INTO table [at] [( column {, column} )] VALUES ( value {, value} )
//   update := UPDATE table [at] SET column = value {, column = value} [WHERE cond]
//   delete := DELETE FROM table [at] [WHERE cond]
//   at     := AT ( string {, string} )
//   cond   := term {OR term};  term := factor {AND factor};  factor := NOT factor | ( cond )
//           | SYSTEM.PARMA( string , string , number ) | operand predicate
//   predicate := (= | <> | != | < | > | <= | >=) operand | [NOT] LIKE operand
//           | [NOT] IN ( operand {, operand} ) | IS [NOT] NULL
//   operand := column | string | N string | number | - number | ? | NULL
// Strings are delimited by " or ' (the delimiter doubled inside stands for itself).
#include "dataserver/translator.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dataserver/audit_log.h"
#include "platform/sql1.h"

namespace {

enum TokenKind { kEnd, kIdent, kString, kNational, kNumber, kMarker, kSymbol };

// The console command table first, then the remote (threshold) one.
const char* const kCommandTables[] = {"O4SRV.CLACTLCL", "O4SRV.CLACTRMT", nullptr};

struct Token {
  TokenKind kind = kEnd;
  std::string_view text;  // identifier, number, symbol; for strings the raw body
  size_t offset = 0;
  bool doubledQuote = false;  // string body holds a doubled delimiter
  char quote = 0;
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : _text(text) {}
  // Reads the next token; false with *error on a malformed one.
  bool next(Token* token, std::string* error) {
    while (_pos < _text.size() && isSpace(_text[_pos])) ++_pos;
    *token = Token();
    token->offset = _pos;
    if (_pos >= _text.size()) return true;
    char c = _text[_pos];
    if ((c == 'N' || c == 'n') && _pos + 1 < _text.size() &&
        (_text[_pos + 1] == '"' || _text[_pos + 1] == '\'')) {
      ++_pos;
      if (!string(token, error)) return false;
      token->kind = kNational;
      return true;
    }
    if (isIdentStart(c)) {
      size_t start = _pos;
      while (_pos < _text.size() && isIdentPart(_text[_pos])) ++_pos;
      token->kind = kIdent;
      token->text = _text.substr(start, _pos - start);
      return true;
    }
    if (c >= '0' && c <= '9') {
      size_t start = _pos;
      while (_pos < _text.size() &&
             ((_text[_pos] >= '0' && _text[_pos] <= '9') || _text[_pos] == '.'))
        ++_pos;
      token->kind = kNumber;
      token->text = _text.substr(start, _pos - start);
      if (_pos < _text.size() && isIdentPart(_text[_pos])) {
        *error = "malformed number at offset " + std::to_string(start);
        return false;
      }
      return true;
    }
    if (c == '"' || c == '\'') return string(token, error);
    if (c == '?') {
      ++_pos;
      token->kind = kMarker;
      token->text = _text.substr(_pos - 1, 1);
      return true;
    }
    static const char* const kSymbols[] = {"<>", "!=", "<=", ">=", "=", "<", ">",    "(",
                                           ")",  ",",  ".",  "*",  ";", "-", nullptr};
    for (int i = 0; kSymbols[i]; ++i) {
      size_t n = strlen(kSymbols[i]);
      if (_text.compare(_pos, n, kSymbols[i]) == 0) {
        token->kind = kSymbol;
        token->text = _text.substr(_pos, n);
        _pos += n;
        return true;
      }
    }
    *error = "unexpected character '" + std::string(1, c) + "' at offset " + std::to_string(_pos);
    return false;
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  static bool isIdentPart(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
  bool string(Token* token, std::string* error) {
    char quote = _text[_pos++];
    size_t start = _pos;
    for (;;) {
      if (_pos >= _text.size()) {
        *error = "unterminated string starting at offset " + std::to_string(start - 1);
        return false;
      }
      if (_text[_pos] == quote) {
        if (_pos + 1 < _text.size() && _text[_pos + 1] == quote) {
          token->doubledQuote = true;
          _pos += 2;
          continue;
        }
        break;
      }
      ++_pos;
    }
    token->kind = kString;
    token->quote = quote;
    token->text = _text.substr(start, _pos - start);
    ++_pos;
    return true;
  }

  std::string_view _text;
  size_t _pos = 0;
};

enum NodeKind {
  nColumn,
  nString,
  nNumber,
  nMarker,
  nNull,
  nParma,
  nCompare,
  nLike,
  nIn,
  nIsNull,
  nAnd,
  nOr,
  nNot
};

struct Node {
  explicit Node(NodeKind k) : kind(k) {}
  NodeKind kind;
  std::string_view text;         // column name, number, operator, string body
  const Token* token = nullptr;  // literals: the token (for quote unescaping)
  bool national = false;
  bool negate = false;  // NOT LIKE, NOT IN, IS NOT NULL, negative number
  int left = -1, right = -1;
  std::vector<int> list;  // IN list; PARMA: name, value, length nodes
};

class Translator {
 public:
  Translator(const HDS_Hub& hub, std::string_view text, HDS_Translation* out, std::string* error)
      : _hub(hub), _dialect(hub.dialect()), _lexer(text), _out(out), _error(error) {}

  int run() {
    _tokens.reserve(32);
    for (;;) {
      Token token;
      if (!_lexer.next(&token, _error)) return SQL1_SYNTAX_ERROR;
      _tokens.push_back(token);
      if (token.kind == kEnd) break;
    }
    _out->sql.reserve(256);
    int rc;
    if (keyword("SELECT"))
      rc = select();
    else if (keyword("INSERT"))
      rc = insert();
    else if (keyword("UPDATE"))
      rc = update();
    else if (keyword("DELETE"))
      rc = remove();
    else
      return syntax("SELECT, INSERT, UPDATE or DELETE");
    if (rc != 0) return rc;
    symbol(";");
    if (peek().kind != kEnd) return syntax("end of statement");
    return 0;
  }

 private:
  // ---- token helpers ----
  const Token& peek(size_t ahead = 0) const {
    size_t i = _at + ahead;
    return _tokens[i < _tokens.size() ? i : _tokens.size() - 1];
  }
  bool isKeyword(const Token& t, const char* word) const {
    return t.kind == kIdent && t.text.size() == strlen(word) &&
           strncasecmp(t.text.data(), word, t.text.size()) == 0;
  }
  bool keyword(const char* word) {
    if (!isKeyword(peek(), word)) return false;
    ++_at;
    return true;
  }
  bool symbol(const char* s) {
    const Token& t = peek();
    if (t.kind != kSymbol || t.text != s) return false;
    ++_at;
    return true;
  }
  int syntax(const char* expected) {
    const Token& t = peek();
    *_error = "syntax error at offset " + std::to_string(t.offset) + ": expected " + expected +
              (t.kind == kEnd ? std::string(", found end of statement")
                              : ", found '" + std::string(t.text) + "'");
    return SQL1_SYNTAX_ERROR;
  }
  int fail(int status, std::string message) {
    *_error = std::move(message);
    return status;
  }
  static std::string unquote(const Token& t) {
    if (!t.doubledQuote) return std::string(t.text);
    std::string out;
    out.reserve(t.text.size());
    for (size_t i = 0; i < t.text.size(); ++i) {
      out.push_back(t.text[i]);
      if (t.text[i] == t.quote) ++i;  // the second of a doubled delimiter
    }
    return out;
  }
  static bool isReserved(const Token& t) {
    static const char* const kWords[] = {"FROM",  "WHERE", "AND", "OR",     "NOT",
                                         "LIKE",  "IN",    "IS",  "AT",     "HISTORY",
                                         "ORDER", "BY",    "SET", "VALUES", nullptr};
    for (int i = 0; kWords[i]; ++i)
      if (t.text.size() == strlen(kWords[i]) &&
          strncasecmp(t.text.data(), kWords[i], t.text.size()) == 0)
        return true;
    return false;
  }

  // ---- names ----
  // A possibly qualified name: ident {. ident}; *name spans the whole text.
  bool name(std::string_view* out, std::string_view* last) {
    const Token& first = peek();
    if (first.kind != kIdent || isReserved(first)) return false;
    ++_at;
    const char* begin = first.text.data();
    std::string_view end = first.text;
    while (peek().kind == kSymbol && peek().text == "." && peek(1).kind == kIdent) {
      _at += 2;
      end = _tokens[_at - 1].text;
    }
    *out = std::string_view(begin, size_t(end.data() + end.size() - begin));
    if (last) *last = end;
    return true;
  }

  int table() {
    std::string_view tableName;
    if (!name(&tableName, nullptr)) return syntax("a table name");
    _table = _hub.table(tableName);
    if (!_table) return fail(SQL1_NOT_FOUND, "unknown table " + std::string(tableName));
    _baseTable = _table;
    _out->situationStatus = _table->name == "O4SRV.TSITSTSH" || _table->name == "O4SRV.ISITSTSH";
    _out->nodeStatus = _table->name == "O4SRV.INODESTS";
    _out->nodeListTable = _table->name == "O4SRV.TNODELST";
    if (keyword("AT")) {
      if (!symbol("(")) return syntax("( after AT");
      do {
        const Token& t = peek();
        if (t.kind != kString) return syntax("a quoted node name in AT");
        _atNodes.push_back(&t);
        ++_at;
      } while (symbol(","));
      if (!symbol(")")) return syntax(") closing AT");
    }
    return 0;
  }

  // The table an insert, update or delete names. The audit trail is the data server's own record
  // of changes: no statement of a client changes it.
  int changedTable() {
    if (int rc = table()) return rc;
    if (_table->name == HDS_AuditTable)
      return fail(SQL1_UNSUPPORTED, std::string(HDS_AuditTable) + " is written by the hub only");
    return 0;
  }

  int column(std::string_view* columnName, const HDS_Column** column) {
    std::string_view full, last;
    if (!name(&full, &last)) return syntax("a column name");
    int i = _table->find(last);
    if (i < 0)
      return fail(SQL1_NOT_FOUND,
                  "unknown column " + std::string(full) + " in table " + _table->name);
    *columnName = last;
    *column = &_table->columns[size_t(i)];
    return 0;
  }

  void emitName(const std::string& identifier) {
    _out->sql.push_back('"');
    _out->sql += identifier;
    _out->sql.push_back('"');
  }
  // A column as the engine names it.
  void emitColumn(const HDS_Column& column) { emitName(column.stored); }
  // A column of table by its hub name, quoted as the engine stores it.
  static std::string quoted(const HDS_Table* table, const char* column) {
    int i = table ? table->find(column) : -1;
    return "\"" + (i < 0 ? std::string(column) : table->columns[size_t(i)].stored) + "\"";
  }

  // ---- parameters ----
  void emitParam(HDS_Param param) {
    _out->params.push_back(std::move(param));
    _out->sql += marker(_out->params.size());
  }
  // Parameter number (1-based) as the engine writes it.
  std::string marker(size_t number) const {
    return (_dialect == HDS_DIALECT_POSTGRES ? "$" : "?") + std::to_string(number);
  }
  // A condition that always holds (a boolean for engines that want one).
  const char* always() const { return _dialect == HDS_DIALECT_POSTGRES ? "TRUE" : "1"; }
  int emitValue(const Token& t, const HDS_Column* context) {
    HDS_Param param;
    param.trimBlanks = context && context->fixedText();
    if (t.kind == kMarker) {
      HDS_Column marker;
      if (context)
        marker = *context;
      else {
        marker.type = SQL1_TYPE_VARCHAR;
        marker.maxLength = 256;
      }
      param.kind = HDS_Param::kMarker;
      param.marker = int(_out->markers.size());
      _out->markers.push_back(std::move(marker));
    } else if (t.kind == kString || t.kind == kNational) {
      param.kind = HDS_Param::kText;
      param.text = unquote(t);
      if (context && !context->text() && !numeric(param.text))
        return fail(SQL1_BAD_VALUE,
                    "value \"" + param.text + "\" is not a number for column " + context->name);
    } else if (t.kind == kNumber) {
      return emitNumber(t.text, false, param);
    } else if (isKeyword(t, "NULL")) {
      param.kind = HDS_Param::kNull;
    } else {
      return SQL1_SYNTAX_ERROR;
    }
    emitParam(std::move(param));
    return 0;
  }
  static bool numeric(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    strtod(text.c_str(), &end);
    return end && *end == '\0';
  }
  int emitNumber(std::string_view text, bool negative, HDS_Param& param) {
    std::string digits = (negative ? "-" : "") + std::string(text);
    if (digits.find('.') == std::string::npos) {
      param.kind = HDS_Param::kInteger;
      param.integer = strtoll(digits.c_str(), nullptr, 10);
    } else {
      param.kind = HDS_Param::kReal;
      param.real = strtod(digits.c_str(), nullptr);
    }
    emitParam(std::move(param));
    return 0;
  }

  // ---- conditions: parse into nodes, then emit ----
  int operand(int* node) {
    const Token& t = peek();
    Node n(nString);
    n.token = &t;
    if (t.kind == kString || t.kind == kNational) {
      n.kind = nString;
      n.national = t.kind == kNational;
      ++_at;
    } else if (t.kind == kNumber) {
      n.kind = nNumber;
      ++_at;
    } else if (t.kind == kSymbol && t.text == "-" && peek(1).kind == kNumber) {
      n.kind = nNumber;
      n.negate = true;
      n.token = &peek(1);
      _at += 2;
    } else if (t.kind == kMarker) {
      n.kind = nMarker;
      ++_at;
    } else if (isKeyword(t, "NULL")) {
      n.kind = nNull;
      ++_at;
    } else {
      std::string_view full, last;
      if (!name(&full, &last)) return syntax("a column, a value or ?");
      n.kind = nColumn;
      n.text = last;
      int i = _table->find(last);
      if (i < 0)
        return fail(SQL1_NOT_FOUND,
                    "unknown column " + std::string(full) + " in table " + _table->name);
    }
    _nodes.push_back(std::move(n));
    *node = int(_nodes.size() - 1);
    return 0;
  }

  // Each NOT and each parenthesis nests the parse one call deeper: bounded, so that a statement
  // cannot exhaust the stack of the thread translating it.
  int factor(int* node) {
    if (_nesting >= kMaxNesting)
      return fail(SQL1_NO_ROOM, "condition nested deeper than " + std::to_string(kMaxNesting) +
                                    " levels of parentheses and NOT");
    ++_nesting;
    int rc = nestedFactor(node);
    --_nesting;
    return rc;
  }
  int nestedFactor(int* node) {
    if (keyword("NOT")) {
      int inner;
      if (int rc = factor(&inner)) return rc;
      _nodes.push_back(Node(nNot));
      _nodes.back().left = inner;
      *node = int(_nodes.size() - 1);
      return 0;
    }
    if (symbol("(")) {
      if (int rc = condition(node)) return rc;
      return symbol(")") ? 0 : syntax(")");
    }
    if (isKeyword(peek(), "SYSTEM") && peek(1).kind == kSymbol && peek(1).text == "." &&
        isKeyword(peek(2), "PARMA"))
      return parma(node);
    int left;
    if (int rc = operand(&left)) return rc;
    Node n(nCompare);
    n.left = left;
    const Token& t = peek();
    static const char* const kOperators[] = {"=", "<>", "!=", "<", ">", "<=", ">=", nullptr};
    for (int i = 0; kOperators[i]; ++i)
      if (t.kind == kSymbol && t.text == kOperators[i]) {
        ++_at;
        n.text = t.text == "!=" ? "<>" : t.text;
        if (int rc = operand(&n.right)) return rc;
        return push(std::move(n), node);
      }
    bool negate = keyword("NOT");
    if (keyword("LIKE")) {
      n.kind = nLike;
      n.negate = negate;
      if (int rc = operand(&n.right)) return rc;
      return push(std::move(n), node);
    }
    if (keyword("IN")) {
      n.kind = nIn;
      n.negate = negate;
      if (!symbol("(")) return syntax("( after IN");
      do {
        int item;
        if (int rc = operand(&item)) return rc;
        n.list.push_back(item);
      } while (symbol(","));
      if (!symbol(")")) return syntax(") closing IN");
      return push(std::move(n), node);
    }
    if (negate) return syntax("LIKE or IN after NOT");
    if (keyword("IS")) {
      n.kind = nIsNull;
      n.negate = keyword("NOT");
      if (!keyword("NULL")) return syntax("NULL after IS");
      return push(std::move(n), node);
    }
    return syntax("a comparison operator, LIKE, IN or IS");
  }
  int push(Node n, int* node) {
    _nodes.push_back(std::move(n));
    *node = int(_nodes.size() - 1);
    return 0;
  }

  int parma(int* node) {
    _at += 3;
    Node n(nParma);
    if (!symbol("(")) return syntax("( after SYSTEM.PARMA");
    for (int part = 0; part < 3; ++part) {
      if (part > 0 && !symbol(",")) return syntax(", between SYSTEM.PARMA arguments");
      const Token& t = peek();
      bool ok = part < 2 ? t.kind == kString : t.kind == kNumber;
      if (!ok) return syntax(part < 2 ? "a quoted SYSTEM.PARMA argument" : "a length");
      Node arg(part < 2 ? nString : nNumber);
      arg.token = &t;
      ++_at;
      _nodes.push_back(std::move(arg));
      n.list.push_back(int(_nodes.size() - 1));
    }
    if (!symbol(")")) return syntax(") closing SYSTEM.PARMA");
    return push(std::move(n), node);
  }

  int conjunction(int* node) {
    if (int rc = factor(node)) return rc;
    while (keyword("AND")) {
      Node n(nAnd);
      n.left = *node;
      if (int rc = factor(&n.right)) return rc;
      push(std::move(n), node);
    }
    return 0;
  }
  int condition(int* node) {
    if (int rc = conjunction(node)) return rc;
    while (keyword("OR")) {
      Node n(nOr);
      n.left = *node;
      if (int rc = conjunction(&n.right)) return rc;
      push(std::move(n), node);
    }
    return 0;
  }

  const HDS_Column* columnOf(int node) const {
    if (node < 0 || _nodes[size_t(node)].kind != nColumn) return nullptr;
    int i = _table->find(_nodes[size_t(node)].text);
    return i < 0 ? nullptr : &_table->columns[size_t(i)];
  }

  int emitOperand(int node, const HDS_Column* context) {
    const Node& n = _nodes[size_t(node)];
    switch (n.kind) {
      case nColumn:
        emitColumn(*columnOf(node));
        return 0;
      case nNumber: {
        HDS_Param param;
        return emitNumber(n.token->text, n.negate, param);
      }
      case nString:
      case nMarker:
        return emitValue(*n.token, context);
      case nNull:
        _out->sql += "NULL";
        return 0;
      default:
        return fail(SQL1_SYNTAX_ERROR, "operand expected");
    }
  }

  // Chains of AND and OR nest the tree one node per term; beyond kMaxTreeDepth the engine would
  // refuse the expression anyway, and the recursion here stays bounded.
  int emitCondition(int node, int depth = 0) {
    if (depth > kMaxTreeDepth)
      return fail(SQL1_NO_ROOM,
                  "condition has more than " + std::to_string(kMaxTreeDepth) + " nested terms");
    const Node& n = _nodes[size_t(node)];
    std::string& sql = _out->sql;
    switch (n.kind) {
      case nAnd:
      case nOr: {
        sql.push_back('(');
        if (int rc = emitCondition(n.left, depth + 1)) return rc;
        sql += n.kind == nAnd ? " AND " : " OR ";
        if (int rc = emitCondition(n.right, depth + 1)) return rc;
        sql.push_back(')');
        return 0;
      }
      case nNot:
        sql += "NOT (";
        if (int rc = emitCondition(n.left, depth + 1)) return rc;
        sql.push_back(')');
        return 0;
      case nCompare:
      case nLike: {
        const HDS_Column* context = columnOf(n.left) ? columnOf(n.left) : columnOf(n.right);
        if (int rc = emitOperand(n.left, context)) return rc;
        if (n.kind == nCompare) {
          sql.push_back(' ');
          sql += n.text;
          sql.push_back(' ');
        } else {
          sql += n.negate ? " NOT LIKE " : " LIKE ";
        }
        return emitOperand(n.right, context);
      }
      case nIn: {
        const HDS_Column* context = columnOf(n.left);
        if (int rc = emitOperand(n.left, context)) return rc;
        sql += n.negate ? " NOT IN (" : " IN (";
        for (size_t i = 0; i < n.list.size(); ++i) {
          if (i) sql.push_back(',');
          if (int rc = emitOperand(n.list[i], context ? context : columnOf(n.list[i]))) return rc;
        }
        sql.push_back(')');
        return 0;
      }
      case nIsNull:
        if (int rc = emitOperand(n.left, nullptr)) return rc;
        sql += n.negate ? " IS NOT NULL" : " IS NULL";
        return 0;
      case nParma:
        return emitParma(n);
      default:
        return fail(SQL1_SYNTAX_ERROR, "condition expected");
    }
  }

  // SYSTEM.PARMA(name, value, length): the value is its first length characters.
  int emitParma(const Node& n) {
    std::string parmName = unquote(*_nodes[size_t(n.list[0])].token);
    std::string value = unquote(*_nodes[size_t(n.list[1])].token);
    long length = strtol(std::string(_nodes[size_t(n.list[2])].token->text).c_str(), nullptr, 10);
    if (length < 0) return fail(SQL1_BAD_VALUE, "negative length in SYSTEM.PARMA");
    if (size_t(length) < value.size()) value.resize(size_t(length));
    std::string& sql = _out->sql;
    if (strcasecmp(parmName.c_str(), "NODELIST") == 0) {
      int origin = _baseTable->find("ORIGINNODE");
      // The hub's own logs and settings belong to no managed system: a target selects them all.
      if (origin < 0 && _baseTable->name.compare(0, 6, "O4SRV.") == 0) {
        sql += always();
        return 0;
      }
      if (origin < 0)
        return fail(SQL1_UNSUPPORTED, "SYSTEM.PARMA(\"NODELIST\") needs a table with ORIGINNODE; " +
                                          _baseTable->name + " has none");
      if (value == "*ALL") {
        sql += always();
        return 0;
      }
      // A node list names its managed systems in TNODELST; any other value names one node.
      // Written so that the storage engine builds no temporary table for a single node: the
      // uncorrelated EXISTS runs once per execution through the NODELIST index and the member
      // sub-select (materialised) is reached only when the value is a list. It means exactly
      // "ORIGINNODE IN (members) OR ORIGINNODE = value", NULLs included: without members the IN
      // is false. The type test is spelt out because a list of three constants would be
      // materialised too.
      HDS_Param param;
      param.text = value;
      param.trimBlanks = true;
      _out->params.push_back(std::move(param));
      std::string number = marker(_out->params.size());
      std::string originNode = quoted(_baseTable, "ORIGINNODE");
      // Where the engine knows which names are lists, a name that is none selects its node's
      // rows alone: the same rows, without the two list look-ups the engine would set up and
      // tear down on every execution.
      if (!_out->nodeListsRead) {
        _nodeLists = _hub.engine().nodeLists(&_out->nodeListSerial);
        _out->nodeListsRead = true;
      }
      std::string name = value;
      while (!name.empty() && name.back() == ' ') name.pop_back();  // as the value is bound
      if (_nodeLists != nullptr && _nodeLists->count(name) == 0) {
        sql += "(" + originNode + " = " + number + ")";
        return 0;
      }
      const HDS_Table* lists = _hub.table("O4SRV.TNODELST");
      std::string type = quoted(lists, "NODETYPE");
      std::string members = " FROM \"O4SRV.TNODELST\" WHERE " + quoted(lists, "NODELIST") + " = " +
                            number + " AND (" + type + " = 'M' OR " + type + " = ' ' OR " + type +
                            " = '')";
      sql += "(" + originNode + " = " + number + " OR (EXISTS (SELECT 1" + members + ") AND " +
             originNode + " IN (SELECT " + quoted(lists, "NODE") + members + ")))";
      return 0;
    }
    if (strcasecmp(parmName.c_str(), "AFFSYS") == 0) {
      if (_baseTable->find("AFFINITIES") < 0)
        return fail(SQL1_UNSUPPORTED, "SYSTEM.PARMA(\"AFFSYS\") needs a table with AFFINITIES; " +
                                          _baseTable->name + " has none");
      sql.push_back('(');
      size_t start = 0;
      bool first = true;
      do {
        size_t comma = value.find(',', start);
        std::string affinity =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? value.size() + 1 : comma + 1;
        if (!first) sql += " OR ";
        first = false;
        sql += quoted(_baseTable, "AFFINITIES") + " LIKE ";
        HDS_Param param;
        param.text = std::move(affinity);
        param.trimBlanks = true;
        emitParam(std::move(param));
      } while (start <= value.size());
      sql.push_back(')');
      return 0;
    }
    // Scope and time-out hints select nothing more than the rest of the condition does.
    if (strcasecmp(parmName.c_str(), "QIBNODE") == 0 ||
        strcasecmp(parmName.c_str(), "TIMEOUT") == 0) {
      sql += always();
      return 0;
    }
    return fail(SQL1_UNSUPPORTED, "unsupported parameter SYSTEM.PARMA(\"" + parmName + "\")");
  }

  // AT ("node", ...) selects the rows of those servers in the SYSTEM tables; other tables are all
  // held by this hub, whatever server the statement is routed through.
  int emitRouting(bool* wroteWhere) {
    if (_atNodes.empty() || _baseTable->name.compare(0, 7, "SYSTEM.") != 0) return 0;
    if (_baseTable->find("NODE") < 0) return 0;
    _out->sql += " WHERE " + quoted(_baseTable, "NODE") + " IN (";
    for (size_t i = 0; i < _atNodes.size(); ++i) {
      if (i) _out->sql.push_back(',');
      HDS_Param param;
      param.text = unquote(*_atNodes[i]);
      if (param.text == "*HUB") param.text = _hub.serverName();
      param.trimBlanks = true;
      emitParam(std::move(param));
    }
    _out->sql.push_back(')');
    *wroteWhere = true;
    return 0;
  }

  int where(bool routed) {
    bool wroteWhere = false;
    if (routed)
      if (int rc = emitRouting(&wroteWhere)) return rc;
    if (!keyword("WHERE")) return 0;
    int node;
    if (int rc = condition(&node)) return rc;
    _out->sql += wroteWhere ? " AND " : " WHERE ";
    return emitCondition(node);
  }

  // ---- statements ----
  int select() {
    _out->query = true;
    std::vector<std::string_view> names;
    bool star = symbol("*");
    if (!star) {
      do {
        std::string_view full, last;
        if (!name(&full, &last)) return syntax("* or a column name");
        names.push_back(last);
      } while (symbol(","));
    }
    if (!keyword("FROM")) return syntax("FROM");
    if (int rc = table()) return rc;
    if (keyword("HISTORY")) {
      if (!symbol("(") || !symbol(")")) return syntax("() after HISTORY");
      if (!_table->history)
        return fail(SQL1_UNSUPPORTED, "table " + _table->name + " has no history");
      _table = _table->history;
    }
    if (isCommandTable()) return commandSelect(names, star);
    std::string& sql = _out->sql;
    sql += "SELECT ";
    if (star) {
      for (const HDS_Column& c : _table->columns) _out->output.push_back(c);
    } else {
      for (std::string_view n : names) {
        int i = _table->find(n);
        if (i < 0)
          return fail(SQL1_NOT_FOUND,
                      "unknown column " + std::string(n) + " in table " + _table->name);
        _out->output.push_back(_table->columns[size_t(i)]);
      }
    }
    for (size_t i = 0; i < _out->output.size(); ++i) {
      if (i) sql.push_back(',');
      emitColumn(_out->output[i]);
    }
    sql += " FROM ";
    emitName(_table->name);
    if (int rc = where(true)) return rc;
    if (keyword("ORDER")) {
      if (!keyword("BY")) return syntax("BY after ORDER");
      sql += " ORDER BY ";
      do {
        std::string_view n;
        const HDS_Column* c;
        if (int rc = column(&n, &c)) return rc;
        if (sql.back() != ' ') sql.push_back(',');
        emitColumn(*c);
        if (keyword("DESC"))
          sql += " DESC";
        else
          keyword("ASC");
      } while (symbol(","));
    }
    return 0;
  }

  bool isCommandTable() const { return HDS_IsCommandTable(_baseTable->name); }

  // A select on a command table names the command (CLCMD) and the user (ACTSECURE) with
  // equalities joined by AND; opening it runs the command and answers one row with those values.
  int commandSelect(const std::vector<std::string_view>& names, bool star) {
    _out->command = strcasecmp(_baseTable->name.c_str(), kCommandTables[0]) == 0
                        ? HDS_COMMAND_CONSOLE
                        : HDS_COMMAND_THRESHOLD;
    if (!keyword("WHERE")) return fail(SQL1_UNSUPPORTED, "a command table needs WHERE CLCMD = ...");
    do {
      // A target or scope term names where the command runs; the command itself is the same.
      if (isKeyword(peek(), "SYSTEM") && peek(1).kind == kSymbol && peek(1).text == "." &&
          isKeyword(peek(2), "PARMA")) {
        int ignored;
        if (int rc = parma(&ignored)) return rc;
        continue;
      }
      std::string_view n;
      const HDS_Column* c;
      if (int rc = column(&n, &c)) return rc;
      if (!symbol("=")) return syntax("= in a command condition");
      const Token& value = peek();
      if (value.kind != kString && value.kind != kNational && value.kind != kMarker)
        return syntax("a quoted value or ? in a command condition");
      ++_at;
      size_t before = _out->params.size();
      std::string sqlBefore = _out->sql;
      if (int rc = emitValue(value, c)) return rc;
      _out->sql = sqlBefore;  // only the parameter is wanted here
      (c->name == "CLCMD" ? _out->commandParam : _out->userParam) = int(before);
    } while (keyword("AND"));
    if (_out->commandParam < 0)
      return fail(SQL1_UNSUPPORTED, "a command table needs WHERE CLCMD = ...");
    std::string& sql = _out->sql;
    sql = "SELECT ";
    std::vector<const HDS_Column*> columns;
    if (star) {
      for (const HDS_Column& c : _table->columns) columns.push_back(&c);
    } else {
      for (std::string_view n : names) {
        int i = _table->find(n);
        if (i < 0)
          return fail(SQL1_NOT_FOUND,
                      "unknown column " + std::string(n) + " in table " + _table->name);
        columns.push_back(&_table->columns[size_t(i)]);
      }
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) sql.push_back(',');
      int param = columns[i]->name == "CLCMD" ? _out->commandParam : _out->userParam;
      if (param < 0) sql += "''";
      // The value's type comes from nowhere else in a select list.
      else if (_dialect == HDS_DIALECT_POSTGRES)
        sql += "CAST(" + marker(size_t(param) + 1) + " AS TEXT)";
      else
        sql += marker(size_t(param) + 1);
      sql += " AS ";
      emitName(columns[i]->name);
      _out->output.push_back(*columns[i]);
    }
    return 0;
  }

  int insert() {
    if (!keyword("INTO")) return syntax("INTO");
    if (int rc = changedTable()) return rc;
    std::vector<const HDS_Column*> columns;
    if (symbol("(")) {
      do {
        std::string_view n;
        const HDS_Column* c;
        if (int rc = column(&n, &c)) return rc;
        columns.push_back(c);
      } while (symbol(","));
      if (!symbol(")")) return syntax(") closing the column list");
    } else {
      for (const HDS_Column& c : _table->columns) columns.push_back(&c);
    }
    if (!keyword("VALUES")) return syntax("VALUES");
    if (!symbol("(")) return syntax("( after VALUES");
    std::string& sql = _out->sql;
    sql += "INSERT INTO ";
    emitName(_table->name);
    sql += " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) sql.push_back(',');
      emitColumn(*columns[i]);
    }
    sql += ") VALUES (";
    size_t count = 0;
    do {
      if (count >= columns.size()) return fail(SQL1_SYNTAX_ERROR, "more values than columns");
      if (count) sql.push_back(',');
      int node;
      if (int rc = operand(&node)) return rc;
      if (_nodes[size_t(node)].kind == nColumn) return syntax("a value, not a column");
      if (int rc = emitOperand(node, columns[count])) return rc;
      ++count;
    } while (symbol(","));
    if (!symbol(")")) return syntax(") closing VALUES");
    if (count != columns.size()) return fail(SQL1_SYNTAX_ERROR, "fewer values than columns");
    sql.push_back(')');
    return 0;
  }

  int update() {
    if (int rc = changedTable()) return rc;
    if (!keyword("SET")) return syntax("SET");
    std::string& sql = _out->sql;
    sql += "UPDATE ";
    emitName(_table->name);
    sql += " SET ";
    bool first = true;
    do {
      std::string_view n;
      const HDS_Column* c;
      if (int rc = column(&n, &c)) return rc;
      if (!symbol("=")) return syntax("= in SET");
      if (!first) sql.push_back(',');
      first = false;
      emitColumn(*c);
      sql += " = ";
      int node;
      if (int rc = operand(&node)) return rc;
      if (int rc = emitOperand(node, c)) return rc;
    } while (symbol(","));
    return where(false);
  }

  int remove() {
    if (!keyword("FROM")) return syntax("FROM");
    if (int rc = changedTable()) return rc;
    _out->sql += "DELETE FROM ";
    emitName(_table->name);
    return where(false);
  }

  const HDS_Hub& _hub;
  HDS_Dialect _dialect;
  Lexer _lexer;
  HDS_Translation* _out;
  std::string* _error;
  std::vector<Token> _tokens;
  size_t _at = 0;
  std::vector<Node> _nodes;
  static const int kMaxNesting = 200;
  static const int kMaxTreeDepth = 1000;
  int _nesting = 0;
  const HDS_Table* _table = nullptr;      // the table read (history table with HISTORY())
  const HDS_Table* _baseTable = nullptr;  // the table named
  std::vector<const Token*> _atNodes;
  std::shared_ptr<const std::unordered_set<std::string>> _nodeLists;  // see nodeListsRead
};

}  // namespace

int HDS_Translate(const HDS_Hub& hub, std::string_view text, HDS_Translation* out,
                  std::string* error) {
  *out = HDS_Translation();
  if (text.size() > 65535) {
    *error = "statement longer than 65535 characters";
    return SQL1_NO_ROOM;
  }
  Translator translator(hub, text, out, error);
  int rc = translator.run();
  if (rc != 0) *out = HDS_Translation();
  return rc;
}

namespace {

bool isWord(const Token& t, const char* word) {
  return t.kind == kIdent && t.text.size() == strlen(word) &&
         strncasecmp(t.text.data(), word, t.text.size()) == 0;
}

// The table a select reads: the name after its FROM (a select list holds only names, commas and
// "*", so the first FROM is the clause), its parts joined by points.
std::string selectedTable(const std::vector<Token>& tokens) {
  size_t at = 1;
  while (at < tokens.size() && !isWord(tokens[at], "FROM")) ++at;
  std::string name;
  for (++at; at < tokens.size() && tokens[at].kind == kIdent; at += 2) {
    name.append(tokens[at].text);
    if (at + 1 >= tokens.size() || tokens[at + 1].kind != kSymbol || tokens[at + 1].text != ".")
      break;
    name.push_back('.');
  }
  return name;
}

}  // namespace

bool HDS_StatementNamesTable(std::string_view text, std::string_view table) {
  if (text.size() > 65535) return true;
  Lexer lexer(text);
  std::string error;
  for (Token token;;) {
    if (!lexer.next(&token, &error)) return true;
    if (token.kind == kEnd) return false;
    if (token.kind == kIdent && token.text.size() == table.size() &&
        strncasecmp(token.text.data(), table.data(), table.size()) == 0)
      return true;
  }
}

int HDS_StatementKind(std::string_view text) {
  // The translator dispatches on the first token of a text that lexes whole; the same reading
  // here, so that the kind a caller is told is the kind that would run.
  if (text.size() > 65535) return HDS_STATEMENT_UNKNOWN;
  Lexer lexer(text);
  std::string error;
  std::vector<Token> tokens;
  for (Token token;;) {
    if (!lexer.next(&token, &error)) return HDS_STATEMENT_UNKNOWN;
    if (token.kind == kEnd) break;
    tokens.push_back(token);
  }
  static const struct {
    const char* word;
    int kind;
  } kKinds[] = {{"SELECT", HDS_STATEMENT_SELECT},
                {"INSERT", HDS_STATEMENT_INSERT},
                {"UPDATE", HDS_STATEMENT_UPDATE},
                {"DELETE", HDS_STATEMENT_DELETE}};
  if (tokens.empty()) return HDS_STATEMENT_UNKNOWN;
  for (const auto& k : kKinds) {
    if (!isWord(tokens[0], k.word)) continue;
    if (k.kind == HDS_STATEMENT_SELECT && HDS_IsCommandTable(selectedTable(tokens)))
      return HDS_STATEMENT_COMMAND;
    return k.kind;
  }
  return HDS_STATEMENT_UNKNOWN;
}

bool HDS_IsCommandTable(std::string_view name) {
  for (int i = 0; kCommandTables[i] != nullptr; ++i) {
    std::string_view table = kCommandTables[i];
    std::string_view unqualified = table.substr(table.find('.') + 1);
    // The unqualified part first, its first letter before the rest: most names differ there.
    if (name.size() < unqualified.size()) continue;
    const char* tail = name.data() + name.size() - unqualified.size();
    if ((*tail | 0x20) != (unqualified[0] | 0x20) ||
        strncasecmp(tail, unqualified.data(), unqualified.size()) != 0)
      continue;
    if (name.size() == unqualified.size()) return true;
    if (name.size() == table.size() && strncasecmp(name.data(), table.data(), table.size()) == 0)
      return true;
  }
  return false;
}
