<?xml version="1.0" encoding="UTF-8"?>
<!-- The receipt page: the flat receipt document (upo:POTWIERDZENIE, elements upper-cased, the
     subject's name and the file name added) as a printable HTML page. The children it knows get
     their Polish labels, as on the tax authority's printouts; any other child is listed under
     "Pozostałe dane" by its name. Every value is written as text; nothing is copied unescaped.
     Receipts of versions 6.1 and 7.0 render the same: the build puts this one file into the Xsd
     folder under both names (JpkUPO_v6-1.xsl and JpkUPO_v7-0.xsl). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:upo="http://jpk.mf.gov.pl/wzor/2016/upo/" exclude-result-prefixes="upo">
  <xsl:output method="html" encoding="UTF-8" indent="yes" doctype-system="about:legacy-compat"/>

  <xsl:variable name="r" select="/upo:POTWIERDZENIE"/>

  <xsl:template match="/">
    <html>
      <head>
        <title>Urzędowe Poświadczenie Odbioru - <xsl:value-of select="$r/upo:NUMERREFERENCYJNY"/></title>
        <style>
          body { font-family: "DejaVu Sans", Arial, sans-serif; color: #1a1a1a; margin: 0; background: #eef1f4; }
          .page { max-width: 760px; margin: 24px auto; background: #fff; padding: 32px 40px; border: 1px solid #c9d1d9; }
          h1 { font-size: 20px; margin: 0 0 4px 0; letter-spacing: .02em; }
          .sub { color: #555; font-size: 13px; margin-bottom: 20px; }
          h2 { font-size: 13px; text-transform: uppercase; letter-spacing: .08em; color: #35506b; border-bottom: 2px solid #35506b; padding-bottom: 3px; margin: 22px 0 8px 0; }
          table { width: 100%; border-collapse: collapse; font-size: 13px; }
          th { text-align: left; font-weight: normal; color: #555; width: 34%; padding: 5px 8px 5px 0; vertical-align: top; }
          td { padding: 5px 0; vertical-align: top; overflow-wrap: break-word; }
          .ref { font-family: "DejaVu Sans Mono", monospace; font-size: 15px; font-weight: bold; }
          .yes { color: #17692c; font-weight: bold; }
          .no { color: #a11d1d; font-weight: bold; }
          .foot { margin-top: 28px; font-size: 11px; color: #777; }
          @media print { body { background: #fff; } .page { border: none; margin: 0; max-width: none; } }
        </style>
      </head>
      <body>
        <div class="page">
          <h1>Urzędowe Poświadczenie Odbioru dokumentu elektronicznego</h1>
          <div class="sub">
            <xsl:text>Jednolity Plik Kontrolny - potwierdzenie w wersji </xsl:text>
            <xsl:value-of select="$r/@wersjaSchemy"/>
          </div>

          <h2>Dokument</h2>
          <table>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Numer referencyjny</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:NUMERREFERENCYJNY"/>
              <xsl:with-param name="class">ref</xsl:with-param>
            </xsl:call-template>
            <xsl:call-template name="moment">
              <xsl:with-param name="label">Data wpłynięcia</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:DATAWPLYNIECIA"/>
            </xsl:call-template>
            <xsl:call-template name="moment">
              <xsl:with-param name="label">Stempel czasu</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:STEMPELCZASU"/>
            </xsl:call-template>
            <xsl:if test="$r/upo:PRZYJETO">
              <tr>
                <th>Dokument przyjęto</th>
                <td>
                  <xsl:attribute name="class">
                    <xsl:choose>
                      <xsl:when test="$r/upo:PRZYJETO = 'Tak'">yes</xsl:when>
                      <xsl:otherwise>no</xsl:otherwise>
                    </xsl:choose>
                  </xsl:attribute>
                  <xsl:value-of select="$r/upo:PRZYJETO"/>
                </td>
              </tr>
            </xsl:if>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Podmiot przyjmujący</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:NAZWAPODMIOTUPRZYJMUJACEGO"/>
            </xsl:call-template>
          </table>

          <h2>Podmiot</h2>
          <table>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Nazwa podmiotu</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:PelnaNazwa"/>
              <xsl:with-param name="always" select="true()"/>
            </xsl:call-template>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Identyfikator podatkowy NIP pierwszego podmiotu</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:NIP1"/>
            </xsl:call-template>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Numer PESEL pierwszego podmiotu</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:PESEL1"/>
            </xsl:call-template>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Identyfikator podatkowy NIP drugiego podmiotu</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:NIP2"/>
            </xsl:call-template>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Numer PESEL drugiego podmiotu</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:PESEL2"/>
            </xsl:call-template>
          </table>

          <!-- Receipts of JPK_V7 files: why the document was filed and the periods of its
               declaration part (CD) and its records part (CE). -->
          <xsl:if test="($r/upo:CELZLOZENIA | $r/upo:MIESIACCD | $r/upo:ROKCD | $r/upo:MIESIACCE
              | $r/upo:ROKCE)[normalize-space() != '']">
            <h2>Cel złożenia i okres</h2>
            <table>
              <xsl:variable name="purpose" select="normalize-space($r/upo:CELZLOZENIA)"/>
              <xsl:call-template name="row">
                <xsl:with-param name="label">Cel złożenia</xsl:with-param>
                <xsl:with-param name="value">
                  <xsl:choose>
                    <xsl:when test="$purpose = '1'">złożenie po raz pierwszy dokumentu za dany okres</xsl:when>
                    <xsl:when test="$purpose = '2'">korekta dokumentu</xsl:when>
                    <xsl:otherwise><xsl:value-of select="$purpose"/></xsl:otherwise>
                  </xsl:choose>
                </xsl:with-param>
              </xsl:call-template>
              <xsl:call-template name="period">
                <xsl:with-param name="label">Okres części deklaracyjnej</xsl:with-param>
                <xsl:with-param name="month" select="$r/upo:MIESIACCD"/>
                <xsl:with-param name="year" select="$r/upo:ROKCD"/>
              </xsl:call-template>
              <xsl:call-template name="period">
                <xsl:with-param name="label">Okres części ewidencyjnej</xsl:with-param>
                <xsl:with-param name="month" select="$r/upo:MIESIACCE"/>
                <xsl:with-param name="year" select="$r/upo:ROKCE"/>
              </xsl:call-template>
            </table>
          </xsl:if>

          <h2>Plik</h2>
          <table>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Nazwa pliku danych</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:NazwaPlikuDanych"/>
            </xsl:call-template>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Nazwa struktury logicznej</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:NAZWASTRUKTURYLOGICZNEJ"/>
            </xsl:call-template>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Kod formularza</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:KODFORMULARZA"/>
            </xsl:call-template>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Skrót dokumentu</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:SKROTDOKUMENTU"/>
            </xsl:call-template>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Skrót złożonej struktury</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:SKROTZLOZONEJSTRUKTURY"/>
            </xsl:call-template>
          </table>

          <h2>Urząd skarbowy</h2>
          <table>
            <xsl:call-template name="row">
              <xsl:with-param name="label">Urząd</xsl:with-param>
              <xsl:with-param name="value" select="$r/upo:KODURZEDU"/>
              <xsl:with-param name="always" select="true()"/>
            </xsl:call-template>
          </table>

          <xsl:variable name="others" select="$r/*[not(self::upo:Naglowek or self::upo:NUMERREFERENCYJNY
              or self::upo:DATAWPLYNIECIA or self::upo:STEMPELCZASU or self::upo:PRZYJETO
              or self::upo:NAZWAPODMIOTUPRZYJMUJACEGO or self::upo:PelnaNazwa or self::upo:NazwaPlikuDanych
              or self::upo:NAZWASTRUKTURYLOGICZNEJ or self::upo:KODFORMULARZA or self::upo:SKROTDOKUMENTU
              or self::upo:SKROTZLOZONEJSTRUKTURY or self::upo:KODURZEDU or self::upo:NIP1
              or self::upo:PESEL1 or self::upo:NIP2 or self::upo:PESEL2 or self::upo:CELZLOZENIA
              or self::upo:MIESIACCD or self::upo:ROKCD or self::upo:MIESIACCE or self::upo:ROKCE)]"/>
          <xsl:if test="$others">
            <h2>Pozostałe dane</h2>
            <table>
              <xsl:for-each select="$others">
                <tr><th><xsl:value-of select="local-name()"/></th><td><xsl:value-of select="."/></td></tr>
              </xsl:for-each>
            </table>
          </xsl:if>

          <div class="foot">Wydruk potwierdzenia odbioru przygotowany z pliku UPO.</div>
        </div>
      </body>
    </html>
  </xsl:template>

  <!-- One row; left out when the value is empty unless `always` asks for a dash. -->
  <xsl:template name="row">
    <xsl:param name="label"/>
    <xsl:param name="value"/>
    <xsl:param name="class"/>
    <xsl:param name="always" select="false()"/>
    <xsl:if test="string($value) != '' or $always">
      <tr>
        <th><xsl:value-of select="$label"/></th>
        <td>
          <xsl:if test="$class != ''"><xsl:attribute name="class"><xsl:value-of select="$class"/></xsl:attribute></xsl:if>
          <xsl:choose>
            <xsl:when test="string($value) != ''"><xsl:value-of select="$value"/></xsl:when>
            <xsl:otherwise>-</xsl:otherwise>
          </xsl:choose>
        </td>
      </tr>
    </xsl:if>
  </xsl:template>

  <!-- A period as MM/RRRR: a month of one or two digits from 1 to 12 zero-padded, any other
       month and the year as they stand. Half a period says which half it is. -->
  <xsl:template name="period">
    <xsl:param name="label"/>
    <xsl:param name="month"/>
    <xsl:param name="year"/>
    <xsl:variable name="m" select="normalize-space($month)"/>
    <xsl:variable name="y" select="normalize-space($year)"/>
    <xsl:variable name="mm">
      <xsl:choose>
        <xsl:when test="string-length($m) &lt;= 2 and translate($m, '0123456789', '') = ''
            and number($m) &gt;= 1 and number($m) &lt;= 12">
          <xsl:value-of select="format-number(number($m), '00')"/>
        </xsl:when>
        <xsl:otherwise><xsl:value-of select="$m"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="$m != '' or $y != ''">
      <tr>
        <th><xsl:value-of select="$label"/></th>
        <td>
          <xsl:choose>
            <xsl:when test="$m != '' and $y != ''"><xsl:value-of select="concat($mm, '/', $y)"/></xsl:when>
            <xsl:when test="$m != ''"><xsl:value-of select="concat('miesiąc ', $mm)"/></xsl:when>
            <xsl:otherwise><xsl:value-of select="concat('rok ', $y)"/></xsl:otherwise>
          </xsl:choose>
        </td>
      </tr>
    </xsl:if>
  </xsl:template>

  <!-- A moment as date and time with its zone as the receipt gives it: the 'T' and any fraction
       of a second left out, "Z" shown as "(UTC)" and an offset as "(UTC+01:00)". A value of
       another form is shown as it stands. -->
  <xsl:template name="moment">
    <xsl:param name="label"/>
    <xsl:param name="value"/>
    <xsl:if test="string($value) != ''">
      <xsl:variable name="text" select="normalize-space($value)"/>
      <xsl:variable name="rest" select="substring-after($text, 'T')"/>
      <xsl:variable name="zone" select="substring($rest, 9)"/>
      <tr>
        <th><xsl:value-of select="$label"/></th>
        <td>
          <xsl:choose>
            <xsl:when test="string-length(substring-before($text, 'T')) = 10 and string-length($rest) &gt;= 8">
              <xsl:value-of select="concat(substring-before($text, 'T'), ' ', substring($rest, 1, 8))"/>
              <xsl:choose>
                <xsl:when test="contains($zone, 'Z')"> (UTC)</xsl:when>
                <xsl:when test="contains($zone, '+')">
                  <xsl:value-of select="concat(' (UTC+', substring-after($zone, '+'), ')')"/>
                </xsl:when>
                <xsl:when test="contains($zone, '-')">
                  <xsl:value-of select="concat(' (UTC-', substring-after($zone, '-'), ')')"/>
                </xsl:when>
              </xsl:choose>
            </xsl:when>
            <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
          </xsl:choose>
        </td>
      </tr>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
