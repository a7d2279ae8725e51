// Converts standard input to standard output between UTF-8 and Java's
// GB18030 charset, in one piece: "Convert encode" reads UTF-8 and writes
// GB18030, "Convert decode" the reverse. Unmappable and malformed input is
// replaced (Java's defaults), so that the caller sees it and can say where.
// Which edition GB18030 follows is the JVM's: -Djdk.charset.GB18030=2000
// selects the 2000 edition, the default is 2022.
import java.nio.charset.Charset;

public class Convert {
    public static void main(String[] args) throws Exception {
        Charset gb = Charset.forName("GB18030");
        Charset utf8 = Charset.forName("UTF-8");
        byte[] in = System.in.readAllBytes();
        byte[] out;
        if (args.length == 1 && args[0].equals("encode"))
            out = new String(in, utf8).getBytes(gb);
        else if (args.length == 1 && args[0].equals("decode"))
            out = new String(in, gb).getBytes(utf8);
        else
            throw new IllegalArgumentException("usage: Convert encode|decode");
        System.out.write(out);
        System.out.flush();
    }
}
