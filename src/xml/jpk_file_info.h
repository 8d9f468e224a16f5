// The identifying data of a JPK document read without validating it: the root and its
// namespaces, the header (Naglowek), the subject (Podmiot1) and, for the VAT formats with a
// declaration part, whether Deklaracja is present.
//
// Two routes: a file is walked with libxml2's streaming reader and the walk stops after at most
// 100 nodes, so a file of any size costs only the reading of its beginning; text in memory is
// parsed into a tree and asked XPath queries. Both read outside documents with the layer's safe
// options (no entity substitution, no network, no inclusion).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace qerlin::xml {

// A date or a moment as a day count since 1899-12-30 (the fraction is the time of day); 0 is
// "no value".
using TDateTime = double;

// "yyyy-MM-dd" with "-"; 0 for a text that is no such date.
TDateTime ReadJpkDate(const std::string& text);
// An XML Schema dateTime (date, 'T', time with an optional fraction, optional "Z" or offset) as
// the instant in UTC. A value without a zone is taken to be UTC already. False when the text
// does not read.
bool ReadXsdDateTime(const std::string& text, TDateTime& value);

class TJPKObject {
 public:
  explicit TJPKObject(bool AFullInfo) : FFullInfo(AFullInfo) {}
  virtual ~TJPKObject() = default;
  TJPKObject(const TJPKObject&) = delete;
  TJPKObject& operator=(const TJPKObject&) = delete;

  bool FullInfo() const { return FFullInfo; }
  virtual void SetFullInfo(bool Value) { FFullInfo = Value; }

 protected:
  bool FFullInfo;
};

class TNaglowekJPK : public TJPKObject {
 public:
  using TJPKObject::TJPKObject;
  void Clear();
  void SetFullInfo(bool Value) override;
  bool CopyData(const TNaglowekJPK& Source);

  const std::string& KodFormularza() const { return FKodFormularza; }
  int32_t WariantFormularza() const { return FWariantFormularza; }
  int32_t CelZlozenia() const { return FCelZlozenia; }
  TDateTime DataWytworzeniaJPK() const { return FDataWytworzeniaJPK; }
  int32_t Rok() const { return FRok; }
  int32_t Miesiac() const { return FMiesiac; }
  TDateTime DataDo() const { return FDataDo; }
  TDateTime DataOd() const { return FDataOd; }
  const std::string& KodUrzedu() const { return FKodUrzedu; }
  const std::string& KodSystemowy() const { return FKodSystemowy; }
  const std::string& WersjaSchemy() const { return FWersjaSchemy; }

 private:
  friend class TJPKFileInfo;
  std::string FKodFormularza;
  int32_t FWariantFormularza = 0;
  int32_t FCelZlozenia = 0;
  TDateTime FDataWytworzeniaJPK = 0;
  int32_t FRok = 0;
  int32_t FMiesiac = 0;
  TDateTime FDataDo = 0;
  TDateTime FDataOd = 0;
  std::string FKodUrzedu;
  std::string FKodSystemowy;
  std::string FWersjaSchemy;
};

class TIdentyfikatorPodmiotuJPK : public TJPKObject {
 public:
  using TJPKObject::TJPKObject;
  void Clear();
  void SetFullInfo(bool Value) override;

  const std::string& NIP() const { return FNIP; }
  const std::string& PelnaNazwa() const { return FPelnaNazwa; }
  const std::string& ImiePierwsze() const { return FImiePierwsze; }
  const std::string& Nazwisko() const { return FNazwisko; }
  TDateTime DataUrodzenia() const { return FDataUrodzenia; }
  const std::string& REGON() const { return FREGON; }
  const std::string& Email() const { return FEmail; }
  const std::string& Telefon() const { return FTelefon; }
  bool OsFiz() const { return FOsFiz; }

 private:
  friend class TJPKFileInfo;
  std::string FNIP;
  std::string FPelnaNazwa;
  std::string FImiePierwsze;
  std::string FNazwisko;
  TDateTime FDataUrodzenia = 0;
  std::string FREGON;
  std::string FEmail;
  std::string FTelefon;
  bool FOsFiz = false;
};

class TAdresPodmiotuJPK : public TJPKObject {
 public:
  using TJPKObject::TJPKObject;
  void Clear();
  void SetFullInfo(bool Value) override;

  const std::string& KodKraju() const { return FKodKraju; }
  const std::string& Wojewodztwo() const { return FWojewodztwo; }
  const std::string& Powiat() const { return FPowiat; }
  const std::string& Gmina() const { return FGmina; }
  const std::string& Ulica() const { return FUlica; }
  const std::string& NrDomu() const { return FNrDomu; }
  const std::string& NrLokalu() const { return FNrLokalu; }
  const std::string& Miejscowosc() const { return FMiejscowosc; }
  const std::string& KodPocztowy() const { return FKodPocztowy; }
  const std::string& Poczta() const { return FPoczta; }

 private:
  friend class TJPKFileInfo;
  std::string FGmina;
  std::string FPowiat;
  std::string FWojewodztwo;
  std::string FNrDomu;
  std::string FKodKraju;
  std::string FNrLokalu;
  std::string FKodPocztowy;
  std::string FUlica;
  std::string FMiejscowosc;
  std::string FPoczta;
};

class TPodmiot1JPK : public TJPKObject {
 public:
  explicit TPodmiot1JPK(bool AFullInfo);
  void Clear();
  void SetFullInfo(bool Value) override;

  TAdresPodmiotuJPK& AdresPodmiotu() { return FAdresPodmiotu; }
  const TAdresPodmiotuJPK& AdresPodmiotu() const { return FAdresPodmiotu; }
  TIdentyfikatorPodmiotuJPK& IdentyfikatorPodmiotu() { return FIdentyfikatorPodmiotu; }
  const TIdentyfikatorPodmiotuJPK& IdentyfikatorPodmiotu() const { return FIdentyfikatorPodmiotu; }

 private:
  TAdresPodmiotuJPK FAdresPodmiotu;
  TIdentyfikatorPodmiotuJPK FIdentyfikatorPodmiotu;
};

// While an object lives it holds the XML layer as its keep user.
class TJPKFileInfo : public TJPKObject {
 public:
  explicit TJPKFileInfo(bool AFullInfo);
  ~TJPKFileInfo() override;

  void SetFullInfo(bool Value) override;
  void Clear();

  // Reads `xmlData` when it is not empty, else the file `xlmFilePath`. True when the read
  // succeeded; `errText` carries HTML fragments that explain a failure (and whatever the
  // layer's error list held). Each call starts from Clear.
  bool MakeJPKInfo(const std::string& xmlData, const std::string& xlmFilePath,
                   std::string& errText);

  const std::string& RootName() const { return fRootName; }
  const std::string& RootPrefix() const { return fRootPrefix; }
  const std::string& RootNamespaceUri() const { return fRootNamespaceUri; }
  const std::vector<std::string>& LsNsNames() const { return FLsNsNames; }
  const std::string& SourceFileName() const { return FSourceFileName; }
  const TNaglowekJPK& Naglowek() const { return FNaglowek; }
  const TPodmiot1JPK& Podmiot1() const { return FPodmiot1; }
  bool DeklaracjaExists() const { return FDeklaracjaExists; }
  bool NewFormatVAT() const;

 private:
  class FileWalk;
  class DocumentQuery;
  // An element whose text is taken as it stands into a field of `Record`.
  template <typename Record>
  struct TextField {
    const char* name;  // as the schemas write it
    std::string Record::*member;
  };
  static const TextField<TIdentyfikatorPodmiotuJPK> kIdentificationFields[];
  static const TextField<TAdresPodmiotuJPK> kAddressFields[];
  bool ReadFile(const std::string& path, std::string& errText);
  // The parsed route: the root's namespaces, then the header, the subject and its address.
  bool ReadMemory(const std::string& xmlData, std::string& errText);
  void ReadRootNamespaces(_xmlDoc* doc, _xmlNode* root);
  void ReadHeader(const DocumentQuery& query);
  void ReadSubject(const DocumentQuery& query);
  void ReadAddress(const DocumentQuery& query);
  void AddNsName(const std::string& line);

  std::string fRootName;
  std::string fRootPrefix;
  std::string fRootNamespaceUri;
  std::vector<std::string> FLsNsNames;
  std::string fnsString;
  std::string fPrefixNs;
  std::string FSourceFileName;
  TNaglowekJPK FNaglowek;
  TPodmiot1JPK FPodmiot1;
  bool FDeklaracjaExists = false;
};

}  // namespace qerlin::xml
