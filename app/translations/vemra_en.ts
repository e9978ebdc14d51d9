<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru_RU">
<context>
    <name>TForm1</name>
    <message>
        <source>Тестирование у репитера порта RS232</source>
        <translation>Testing the repeater&apos;s RS232 port</translation>
    </message>
    <message>
        <source>Начать посылку команд:</source>
        <translation>Start sending commands:</translation>
    </message>
    <message>
        <source>Прекратить посылку команд:</source>
        <translation>Stop sending commands:</translation>
    </message>
    <message>
        <source>Пауза после команды в секундах</source>
        <translation>Pause after the command, in seconds</translation>
    </message>
</context>
<context>
    <name>vemra::TrafficView</name>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Отметить все</source>
        <translation>Mark all</translation>
    </message>
    <message>
        <source>Vemra: трафик</source>
        <translation>Vemra: traffic</translation>
    </message>
    <message>
        <source>вид не успевал: пропущено строк: %1</source>
        <translation>the view could not keep up, rows dropped: %1</translation>
    </message>
    <message>
        <source>вид был закрыт: что шло по линии тем временем, здесь нет</source>
        <translation>the view was closed: what went over the line meanwhile is not here</translation>
    </message>
    <message>
        <source>Следить</source>
        <translation>Follow</translation>
    </message>
    <message>
        <source>Показывать последние строки по мере поступления</source>
        <translation>Show the last rows as they come</translation>
    </message>
    <message>
        <source>Hex-вид</source>
        <translation>Hex</translation>
    </message>
    <message>
        <source>Байты в шестнадцатеричном виде, по 16 в строке (Ctrl+H)</source>
        <translation>The bytes in hexadecimal, 16 a line (Ctrl+H)</translation>
    </message>
    <message>
        <source>Найти…</source>
        <translation>Find…</translation>
    </message>
    <message>
        <source>Сохранить…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>Найти:</source>
        <translation>Find:</translation>
    </message>
    <message>
        <source>байты в hex (0D 0A)</source>
        <translation>hex bytes (0D 0A)</translation>
    </message>
    <message>
        <source>Назад</source>
        <translation>Previous</translation>
    </message>
    <message>
        <source>Дальше</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>строк: %1</source>
        <translation>rows: %1</translation>
    </message>
    <message>
        <source>на паузе, новых строк: %1</source>
        <translation>paused, new rows: %1</translation>
    </message>
    <message>
        <source>пропущено строк: %1</source>
        <translation>rows dropped: %1</translation>
    </message>
    <message>
        <source>не байты: %1</source>
        <translation>no bytes: %1</translation>
    </message>
    <message>
        <source>не найдено</source>
        <translation>not found</translation>
    </message>
    <message>
        <source>Сохранить строки</source>
        <translation>Save the rows</translation>
    </message>
</context>
</TS>
