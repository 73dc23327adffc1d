<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>LanguageUtilTest</name>
    <message>
        <source>你好</source>
        <translation>hola</translation>
    </message>
</context>
</TS>
