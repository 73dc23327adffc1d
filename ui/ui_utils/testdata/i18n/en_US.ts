<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>LanguageUtilTest</name>
    <message>
        <source>你好</source>
        <translation>hello</translation>
    </message>
</context>
</TS>
